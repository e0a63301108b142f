// A cartridge file's signed path segment, as anyone may send it: checking answers valid,
// invalid or expired whatever the text, and every token the service makes checks back to the
// grant it was made for. Input: a token on the first line; the rest, a grant's cartridge id,
// version and expiry (one a line) to make a token of.
#include <charconv>
#include <string>

#include "fuzz_input.h"
#include "signed_path.h"
#include "util/ids.h"

namespace {

constexpr int64_t kNowMs = 1765000000000;

template <typename Number>
Number number(std::string_view text) {
  Number n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  qb::PathSigner signer("a fixed secret of the fuzzer's");
  qb::FileGrant grant;
  signer.check(std::string(in.next()), kNowMs, grant);

  qb::FileGrant made{std::string(in.next()), number<int>(in.next()), number<int64_t>(in.next())};
  // The service grants only its own cartridge ids.
  if (!qb::looks_like_id(made.cartridge_id, "c_")) return 0;
  qb::FileGrant back;
  qb::GrantCheck check = signer.check(signer.token(made), kNowMs, back);
  fuzz::expect(check != qb::GrantCheck::kInvalid, "a token made here checks");
  fuzz::expect(back.cartridge_id == made.cartridge_id && back.version == made.version &&
                   back.expires_at_ms == made.expires_at_ms / 1000 * 1000,
               "a token names the grant it was made for");
  return 0;
}
