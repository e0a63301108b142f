// A device's public key in its text form "alg:base64url": "ed25519:" and 43 characters
// (32 raw bytes) or "p256:" and 87 characters (the 65-byte uncompressed point).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

enum class KeyAlg { kEd25519, kP256 };

struct DeviceKey {
  KeyAlg alg;
  std::string raw;  // the public key's bytes
};

enum class KeyParseError { kNone, kUnknownAlgorithm, kMalformed };

struct KeyParseResult {
  std::optional<DeviceKey> key;
  KeyParseError error = KeyParseError::kNone;
};

// Checks the tag, the encoding and the length; a P-256 point is checked against the curve
// when it is first used for verification.
KeyParseResult parse_device_key(std::string_view text);

}  // namespace qb
