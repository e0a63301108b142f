// Wall-clock time as the service stores and sends it: Unix milliseconds inside, RFC 3339 UTC
// with milliseconds on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qb {

int64_t now_ms();

// "2024-05-01T12:00:00.000Z"
std::string format_time(int64_t unix_ms);

// An RFC 3339 time ("2024-05-01T12:00:00Z", with optional fraction, "Z" or an offset such
// as "+02:00") as Unix milliseconds; nullopt for anything else, a date that doesn't exist
// (31 February) and second 60 included. Every time the service reads goes through here.
std::optional<int64_t> parse_time(const std::string& text);

}  // namespace qb
