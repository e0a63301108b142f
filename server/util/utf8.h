// Strict UTF-8, as the standard defines it: no overlong forms, no encoded surrogates, nothing
// past U+10FFFF. Every text from outside that the service keeps or shows passes this first.
#pragma once

#include <string_view>

namespace qb {

// The length of the well-formed character starting at text[at], or 0 when there is none.
size_t utf8_char_length(std::string_view text, size_t at);

bool is_valid_utf8(std::string_view text);

}  // namespace qb
