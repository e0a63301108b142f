/*
 * Builds random identifiers from libsodium's uniform random numbers and checks text against the
 * shape those identifiers take.
 */
#include "util/ids.h"

#include <sodium.h>

namespace qb {

std::string random_text(std::string_view alphabet, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // randombytes_uniform picks each index evenly, favouring no character.
    out.push_back(alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet.size()))]);
  }
  return out;
}

std::string random_id(std::string_view prefix, size_t length) {
  return std::string(prefix) + random_text("abcdefghijklmnopqrstuvwxyz0123456789", length);
}

bool looks_like_id(std::string_view text, std::string_view prefix) {
  // At least one character must follow the prefix, and at most 64.
  if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return false;
  if (text.size() > prefix.size() + 64) return false;
  for (char c : text.substr(prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace qb
