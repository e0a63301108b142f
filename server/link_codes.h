// The texts of linking: the short code a person types ("K7MD-Q2XP", from an alphabet without
// look-alike characters), the secret behind the QR code, and the check words both screens show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

// No 0/O, 1/I/L, 5/S, 8/B, 2/Z: what remains can't be misread or mistyped.
inline constexpr std::string_view kCodeAlphabet = "34679ACDEFGHJKMNPQRTUVWXY";

std::string make_link_code();

// A code as typed: surrounding and inner spaces dropped, small letters raised, the dash
// optional. Nullopt when it can't be a code at all.
std::optional<std::string> normalize_link_code(std::string_view typed);

// 24 random bytes in base64url: 32 characters from letters, digits, "_" and "-".
std::string make_link_secret();

// Four words from a fixed list, chosen by the claim: the same on both screens, different for a
// different claiming device.
std::string check_words(const std::string& link_id, const std::string& device_key);

}  // namespace qb
