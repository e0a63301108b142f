/*
 * Checks typed names by counting strict UTF-8 code points.
 */
#include "util/text_rules.h"

#include "util/utf8.h"

namespace qb {

long count_characters(std::string_view text) {
  long count = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8_char_length(text, i);
    // Ill-formed UTF-8 yields -1, never a partial count.
    if (n == 0) return -1;
    i += n;
    ++count;
  }
  return count;
}

bool is_single_line(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool is_acceptable_name(std::string_view text, long max) {
  long n = count_characters(text);
  // Counting first also rejects invalid UTF-8.
  return n >= 0 && n <= max && is_single_line(text);
}

std::string clip_utf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Steps back over continuation bytes: "aé" is 61 C3 A9, so max_bytes 2 lands on A9 and keeps
  // "a".
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace qb
