/*
 * Copies text unchanged except for characters that could hide, move the cursor or reorder a
 * display, and ill-formed bytes, each replaced by a visible escape.
 */
#include "util/visible_text.h"

#include <cstdio>

#include "util/utf8.h"

namespace qb {
namespace {

char32_t decode(std::string_view text, size_t at, size_t length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return byte(0);
  // The lead byte keeps 7 - length low bits: E2 80 AE masks to 2, then ((2 << 6) | 0) << 6 | 0x2E
  // gives U+202E.
  char32_t code = byte(0) & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
  return code;
}

bool hides_or_moves(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||  // C0, DEL, C1
         c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) ||  // bidirectional marks, embeddings, overrides, isolates
         (c >= 0x200B && c <= 0x200D) || c == 0x2028 || c == 0x2029 || c == 0x2060 || c == 0xFEFF;
}

}  // namespace

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char escape[16];
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_char_length(text, i);
    // An ill-formed byte is escaped alone and scanning resumes at the next one, so valid text
    // after it survives.
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += escape;
      ++i;
      continue;
    }
    char32_t c = decode(text, i, length);
    if (hides_or_moves(c)) {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace qb
