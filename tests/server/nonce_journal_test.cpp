// Replay records: refused while live, kept across reopening, dropped once expired, and a torn
// last record (a power cut mid-write) doesn't spoil the rest.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>

#include "storage/nonce_journal.h"
#include "temp_folder.h"

namespace qb {
namespace {

TEST(NonceJournal, RemembersLiveNoncesAcrossReopening) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempFolder folder;
  std::string path = folder.path() + "/nonces.journal";
  {
    NonceJournal j(path, 0);
    EXPECT_TRUE(j.claim("k1", "n1", 10'000, 1'000));
    EXPECT_FALSE(j.claim("k1", "n1", 10'000, 2'000));
    EXPECT_TRUE(j.claim("k2", "n1", 10'000, 2'000));  // another key's nonce
    EXPECT_TRUE(j.claim("k1", "n1x", 10'000, 2'000));
    EXPECT_TRUE(j.claim("k1", "short", 3'000, 2'000));  // expires before the reopening below
  }
  {
    std::ofstream torn(path, std::ios::app | std::ios::binary);
    torn << "half a record";
  }
  NonceJournal j(path, 5'000);
  EXPECT_EQ(j.live_records(), 3u);
  EXPECT_FALSE(j.claim("k1", "n1", 10'000, 5'000));
  EXPECT_FALSE(j.claim("k2", "n1", 10'000, 5'000));
  EXPECT_TRUE(j.claim("k1", "short", 20'000, 5'000));
  // Once its record has expired a nonce may come again (its time is then outside the window).
  EXPECT_TRUE(j.claim("k1", "n1", 30'000, 10'001));
  EXPECT_FALSE(j.claim("k1", "n1", 30'000, 10'002));
}

TEST(NonceJournal, CompactsAsRecordsExpire) {
  testing::TempFolder folder;
  std::string path = folder.path() + "/nonces.journal";
  NonceJournal j(path, 0);
  for (int i = 0; i < 150'000; ++i) ASSERT_TRUE(j.claim("k", std::to_string(i), 1'000 + i, i));
  EXPECT_TRUE(j.claim("k", "late", 1'000'000, 500'000));  // sweeps: all but this one expired
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 150'000 * 24 / 2) << "the journal wasn't compacted";
  NonceJournal again(path, 500'000);
  EXPECT_FALSE(again.claim("k", "late", 1'000'000, 500'001));
}

}  // namespace
}  // namespace qb
