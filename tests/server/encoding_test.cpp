// base64url as keys and signatures arrive in: strict, so one key never has two spellings.
#include "util/encoding.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace qb {
namespace {

TEST(Base64Url, DecodesOnlyTheCanonicalSpelling) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"AA", std::string(1, '\0')},
      {"_-8", "\xff\xef"},
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg", "foob"},
      {"Zm9vYh", std::nullopt},  // the spare bits of the last character aren't zero
      {"Zm9vYmE", "fooba"},
      {"Zm9vYmF", std::nullopt},   // the same, two bits spare
      {"Zm9vY", std::nullopt},     // one character can't make a byte
      {"Zm9vYg==", std::nullopt},  // no padding
      {"Zm9+Yg", std::nullopt},    // the standard alphabet's characters
      {"Zm9/Yg", std::nullopt},
      {"Zm9 Yg", std::nullopt},
      {"Zm9\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
}

TEST(Base64Url, RandomBytesOfEveryLengthComeBackWhole) {
  for (size_t size = 0; size < 70; ++size) {
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), size);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes) << size;
  }
}

}  // namespace
}  // namespace qb
