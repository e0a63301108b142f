// Checks a minisign signature over a file's bytes with libsodium. Updates are signed elsewhere
// with `minisign`; this side only verifies, and installs nothing unless every part checks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillbin::common {

inline constexpr std::string_view kBadMinisignData = "Invalid encoding in minisign data";
inline constexpr std::string_view kOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kSignatureFailed = "The signature verification failed";

struct MinisignKey {
  std::array<unsigned char, 8> id;
  std::array<unsigned char, 32> public_key;
};

// Reads a public key given as the Base64 of a whole minisign `.pub` file (comment line and key
// line), as the file's text itself, or as its key line alone. Nothing when it doesn't read.
std::optional<MinisignKey> read_minisign_key(std::string_view text);

// Verifies `signature` (the Base64 of a `.minisig` file, or the file's text) over `data`: the
// prehashed ("ED") and the legacy ("Ed") forms, the key id, and the global signature that binds
// the trusted comment. Answers "" when all of it holds, else one of the three texts above.
std::string verify_minisign(const MinisignKey& key, std::string_view signature,
                            std::string_view data);

// The same over data read a piece at a time: `next_piece` answers the pieces in order, then an
// empty one. A prehashed signature never holds more than one piece.
std::string verify_minisign_pieces(const MinisignKey& key, std::string_view signature,
                                   const std::function<std::string_view()>& next_piece);

// The trusted comment of `signature` (as verify_minisign takes it), unchecked: it can be
// believed only once verify_minisign has accepted the signature over the data it signs.
std::optional<std::string> minisign_trusted_comment(std::string_view signature);

}  // namespace quillbin::common
