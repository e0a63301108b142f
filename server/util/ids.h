// Random identifiers: a short type prefix and lower-case letters and digits, so they travel
// unencoded in paths and links ("c_3kq…" for a cloud cartridge, "p_…" for a person).
#pragma once

#include <string>
#include <string_view>

namespace qb {

// About 103 bits of randomness with the default length.
std::string random_id(std::string_view prefix, size_t length = 20);

// Text from an alphabet given by the caller, each character uniform.
std::string random_text(std::string_view alphabet, size_t length);

// The shape of an id made by random_id with this prefix (length not checked).
bool looks_like_id(std::string_view text, std::string_view prefix);

}  // namespace qb
