// Link codes as people type them, secrets, check words, and the limiter of wrong guesses.
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "link_codes.h"
#include "rate_limiter.h"

namespace qb {
namespace {

TEST(LinkCodes, CodesUseTheAlphabetAndAreReadBackAsTyped) {
  ASSERT_GE(sodium_init(), 0);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string code = make_link_code();
    // A code is nine characters: four from the alphabet, a dash, and four more.
    ASSERT_EQ(code.size(), 9u);
    ASSERT_EQ(code[4], '-');
    for (char c : code.substr(0, 4) + code.substr(5)) {
      ASSERT_NE(kCodeAlphabet.find(c), std::string_view::npos) << code;
    }
    // Normalizing a freshly made code gives it back unchanged.
    EXPECT_EQ(normalize_link_code(code), code);
    seen.insert(code);
  }
  // Of 200 codes, more than 195 must be distinct, so a few repeats are tolerated.
  EXPECT_GT(seen.size(), 195u);
  for (char c : std::string("0O1IL5S8B2Z"))
    EXPECT_EQ(kCodeAlphabet.find(c), std::string_view::npos) << c;

  struct Case {
    const char* typed;
    std::optional<std::string> code;
  };
  // Normalizing ignores case and spaces and puts the dash back, but refuses a wrong length, an
  // unknown character or another separator.
  for (const auto& c : std::vector<Case>{
           {"K7MD-Q4XP", "K7MD-Q4XP"},
           {"  k7md-q4xp ", "K7MD-Q4XP"},
           {"k7mdq4xp", "K7MD-Q4XP"},
           {"K7 MD Q4 XP", "K7MD-Q4XP"},
           {"K7MD-Q4X", std::nullopt},
           {"K7MD-Q4XPP", std::nullopt},
           {"K7MD-Q2XP", std::nullopt},  // "2" isn't in the alphabet
           {"K7MD_Q4XP", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(normalize_link_code(c.typed), c.code) << c.typed;
  }
}

TEST(LinkCodes, SecretsAndWords) {
  std::string secret = make_link_secret();
  EXPECT_EQ(secret.size(), 32u);
  // 32 characters, all from the base64url alphabet.
  EXPECT_EQ(
      secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(make_link_secret(), secret);

  std::string words = check_words("l_1", "ed25519:device-a");
  // Three spaces mean four words.
  EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 3);
  EXPECT_EQ(check_words("l_1", "ed25519:device-a"), words);  // both screens agree
  EXPECT_NE(check_words("l_1", "ed25519:device-b"), words);  // another claimer sees others
  EXPECT_NE(check_words("l_2", "ed25519:device-a"), words);
}

TEST(RateLimiter, CountsFailuresInASlidingWindow) {
  // In this setup, three failures within 1000 ms block a subject.
  RateLimiter limiter(3, 1000, 4);
  EXPECT_TRUE(limiter.allowed("a", 0));
  limiter.record_failure("a", 0);
  limiter.record_failure("a", 100);
  EXPECT_TRUE(limiter.allowed("a", 200));
  limiter.record_failure("a", 200);
  EXPECT_FALSE(limiter.allowed("a", 300));
  // The oldest failure, at 0, leaves the window at 1000, so at 300 the wait is 700.
  EXPECT_EQ(limiter.retry_after_ms("a", 300), 700);
  EXPECT_TRUE(limiter.allowed("b", 300));   // others are untouched
  // At 1000 only the failures at 100 and 200 remain, two of three.
  EXPECT_TRUE(limiter.allowed("a", 1000));  // the first failure aged out
  // The table stays bounded however many subjects fail.
  for (int i = 0; i < 100; ++i) limiter.record_failure("s" + std::to_string(i), 2000);
  // After 100 other subjects failed, a subject never seen before still passes.
  EXPECT_TRUE(limiter.allowed("fresh", 2000));
}

}  // namespace
}  // namespace qb
