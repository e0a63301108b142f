// A release's minisign signature and its trusted comment, as the desktop program reads them
// from the update feed: reading the key, verifying, and the version the comment names never
// fail but with an answer, verifying a piece at a time agrees with verifying the whole, and
// the signed version is believed only for a signature that verifies.
// Input: the public key on the first line, the offered version on the second, then the
// signature (a .minisig's text or its Base64), a NUL byte, and the signed data.
#include <string>

#include "common/minisign.h"
#include "common/semver.h"
#include "common/signed_version.h"
#include "fuzz_input.h"

namespace common = quillbin::common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  auto key = common::read_minisign_key(in.next());
  std::string_view offered = in.next();
  std::string_view rest = in.rest();
  size_t nul = rest.find('\0');
  std::string_view signature = rest.substr(0, nul);
  std::string_view signed_data = nul == std::string_view::npos ? "" : rest.substr(nul + 1);

  auto comment = common::minisign_trusted_comment(signature);
  auto version = common::signed_release_version(signature);
  if (version) {
    fuzz::expect(comment.has_value(), "a signed version comes from a trusted comment");
    fuzz::expect(common::parse_semver(*version).has_value(), "a signed version is a version");
  }
  auto current = *common::parse_semver("1.2.3");
  std::string refused = common::check_signed_version(signature, offered, current);
  if (refused.empty()) fuzz::expect(version && *version == offered, "only the signed version");
  if (!key) return 0;

  std::string whole = common::verify_minisign(*key, signature, signed_data);
  size_t half = signed_data.size() / 2, piece = 0;
  std::string_view pieces[] = {signed_data.substr(0, half), signed_data.substr(half), {}};
  auto next = [&]() {
    // Empty pieces end the data, so an empty half is skipped.
    while (piece < 2 && pieces[piece].empty()) ++piece;
    return pieces[piece < 2 ? piece++ : 2];
  };
  fuzz::expect(common::verify_minisign_pieces(*key, signature, next) == whole,
               "pieces verify as the whole");
  fuzz::expect(whole.empty() || whole == common::kBadMinisignData || whole == common::kOtherKey ||
                   whole == common::kSignatureFailed,
               "one of the three refusals");
  return 0;
}
