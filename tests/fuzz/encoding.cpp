// The byte encodings outside text arrives in (keys and signatures in base64url, file bodies in
// base64, paths percent-encoded): each decoder answers bytes or nothing, and base64url accepts
// only the one canonical spelling of its bytes, so two texts never name the same key.
#include <string>

#include "fuzz_input.h"
#include "util/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = qb::base64url_decode(text)) {
    fuzz::expect(qb::base64url_encode(*bytes) == text, "base64url decodes only canonical text");
  }
  if (auto bytes = qb::base64_decode(text)) {
    fuzz::expect(qb::base64_decode(qb::base64_encode(*bytes)) == bytes, "base64 round trip");
  }
  if (auto decoded = qb::percent_decode(text)) {
    fuzz::expect(decoded->size() <= text.size(), "percent-decoding never grows the text");
  }
  fuzz::expect(qb::hex_encode(text).size() == 2 * size, "two hex digits a byte");
  return 0;
}
