// Byte encodings used on the wire: base64url without padding, base64 and lower-case hex.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

std::string base64url_encode(std::string_view bytes);

// Strict: only the URL-safe alphabet, no padding, and the text must be the canonical
// encoding of its bytes (so two spellings can never name the same key).
std::optional<std::string> base64url_decode(std::string_view text);

// Standard base64 with padding, as JSON carries binary files; the decoder refuses anything else.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_encode(std::string_view bytes);

std::string sha256_hex(std::string_view bytes);

// Percent-decoding of one path; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace qb
