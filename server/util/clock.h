// Wall-clock time as the service stores and sends it: Unix milliseconds inside, RFC 3339 UTC
// with milliseconds on the wire.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

int64_t now_ms();

// "2024-05-01T12:00:00.000Z"
std::string format_time(int64_t unix_ms);

}  // namespace qb
