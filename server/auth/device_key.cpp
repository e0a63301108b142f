/*
 * Parses a device key's text form. It splits at the first colon, maps an exact lowercase tag to an
 * algorithm and its raw length, then base64url-decodes the rest and checks the bytes.
 */
#include "auth/device_key.h"

#include "util/encoding.h"

namespace qb {

KeyParseResult parse_device_key(std::string_view text) {
  KeyParseResult result;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    result.error = KeyParseError::kMalformed;
    return result;
  }
  std::string_view tag = text.substr(0, colon);
  KeyAlg alg;
  size_t raw_size;
  if (tag == "ed25519") {
    alg = KeyAlg::kEd25519;
    raw_size = 32;
  } else if (tag == "p256") {
    alg = KeyAlg::kP256;
    raw_size = 65;
  } else {
    result.error = KeyParseError::kUnknownAlgorithm;
    return result;
  }
  auto raw = base64url_decode(text.substr(colon + 1));
  // A P-256 key must begin with 0x04, the uncompressed-point marker. A decode failure, a wrong
  // length or another first byte all give kMalformed.
  if (!raw || raw->size() != raw_size || (alg == KeyAlg::kP256 && (*raw)[0] != 0x04)) {
    result.error = KeyParseError::kMalformed;
    return result;
  }
  result.key = DeviceKey{alg, std::move(*raw)};
  return result;
}

}  // namespace qb
