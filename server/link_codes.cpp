/*
 * Makes and checks the texts of device linking. Codes are eight random alphabet characters split
 * four and four by a dash. Normalizing a typed code yields that same shape, so it can be compared
 * with a stored code as plain text. Secrets are random bytes from libsodium in base64url. Check
 * words come from hashing the link id with the device key and using the digest to pick from a
 * 128-word list.
 */
#include "link_codes.h"

#include <sodium.h>

#include <array>

#include "util/encoding.h"
#include "util/ids.h"

namespace qb {
namespace {

// Short, common, easy to say and to tell apart.
constexpr std::array<std::string_view, 128> kWords = {
    "apple",  "arrow",  "badge",  "baker",  "beach",   "berry",  "blade",  "bloom",   "board",
    "brick",  "brush",  "cabin",  "camel",  "candy",   "canoe",  "cedar",  "chair",   "chalk",
    "cheek",  "cherry", "chess",  "cider",  "cliff",   "cloud",  "clover", "coast",   "comet",
    "coral",  "crane",  "crown",  "daisy",  "delta",   "denim",  "diver",  "dolphin", "dream",
    "eagle",  "earth",  "ember",  "fable",  "feather", "fern",   "field",  "flame",   "flute",
    "forest", "fox",    "frost",  "garden", "giant",   "ginger", "glove",  "grape",   "harbor",
    "hazel",  "heron",  "honey",  "island", "ivory",   "jacket", "jelly",  "jewel",   "kettle",
    "kite",   "koala",  "ladder", "lemon",  "lily",    "linen",  "lotus",  "magnet",  "mango",
    "maple",  "marble", "meadow", "melon",  "mint",    "mirror", "moon",   "moss",    "nest",
    "noodle", "oak",    "ocean",  "olive",  "orbit",   "otter",  "owl",    "paddle",  "panda",
    "paper",  "pearl",  "pepper", "piano",  "pillow",  "pine",   "planet", "plum",    "pony",
    "quartz", "quilt",  "rabbit", "radio",  "raven",   "river",  "robin",  "rocket",  "saddle",
    "salt",   "sand",   "shell",  "silver", "sparrow", "spoon",  "star",   "stone",   "sugar",
    "sunset", "tiger",  "tulip",  "velvet", "violin",  "walnut", "willow", "window",  "winter",
    "yarn",   "zebra",
};
// A compile-time check that the initializer fills all 128 entries. A shorter list would leave
// empty views at the end, and check_words could pick them.
static_assert(
    [] {
      for (auto w : kWords) {
        if (w.empty()) return false;
      }
      return true;
    }(),
    "the word list must fill its array");

}  // namespace

std::string make_link_code() {
  // Eight characters such as K7MDQ2XP become K7MD-Q2XP.
  std::string code = random_text(kCodeAlphabet, 8);
  return code.substr(0, 4) + "-" + code.substr(4);
}

std::optional<std::string> normalize_link_code(std::string_view typed) {
  std::string chars;
  for (char c : typed) {
    // Separators are skipped anywhere, so " k7md q2xp " and K7MDQ2XP both come out as K7MD-Q2XP.
    // Any other character outside the alphabet, including a look-alike such as O, rejects the
    // whole input.
    if (c == ' ' || c == '-' || c == '\t') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    chars.push_back(c);
  }
  // Exactly eight alphabet characters must remain; seven or nine give nullopt.
  if (chars.size() != 8) return std::nullopt;
  return chars.substr(0, 4) + "-" + chars.substr(4);
}

std::string make_link_secret() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  return base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

std::string check_words(const std::string& link_id, const std::string& device_key) {
  unsigned char digest[crypto_generichash_BYTES];
  // The fixed prefix keeps this digest apart from other hashes of the same values. The newlines
  // mark where the link id ends and the device key begins.
  std::string input = "quillbin-check-words\n" + link_id + "\n" + device_key;
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  std::string words;
  for (int i = 0; i < 4; ++i) {
    if (i) words += ' ';
    // Each of the first four digest bytes (0 to 255) picks one word. Because 128 divides 256
    // evenly, every word is equally likely; a byte of 200 gives index 200 % 128 = 72. Words may
    // repeat.
    words += kWords[digest[i] % kWords.size()];
  }
  return words;
}

}  // namespace qb
