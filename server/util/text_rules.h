// Checks on short texts that people type: names of persons and cartridges.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// Characters as a person counts them (Unicode code points); the text must be strictly valid
// UTF-8 (util/utf8.h). Answers -1 otherwise.
long count_characters(std::string_view text);

// True when the text has no control characters (line breaks included).
bool is_single_line(std::string_view text);

// A name as an input field may hold it: valid UTF-8, one line, at most `max` characters.
bool is_acceptable_name(std::string_view text, long max);

// The longest name a device may have, whether it names itself as it claims a link or later.
inline constexpr long kMaxDeviceName = 60;

// At most `max_bytes` of valid UTF-8 text, cut before a character rather than inside one.
std::string clip_utf8(std::string_view text, size_t max_bytes);

}  // namespace qb
