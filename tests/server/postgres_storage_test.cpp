// What only the PostgreSQL store has: instances starting together on one database, replay
// records shared by every instance, and texts PostgreSQL can't keep refused instead of cut.
#include <atomic>
#include <thread>

#include "pg_test_cluster.h"
#include "storage/postgres_migrations.h"
#include "storage/postgres_storage.h"
#include "storage_backends.h"

namespace qb {
namespace {

class PostgresStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  testing::PostgresBackend backend_;
};

TEST_F(PostgresStorageTest, InstancesStartingTogetherMigrateOnceAndANewerSchemaIsRefused) {
  backend_.url();  // the database, made before the instances race to set it up
  std::atomic<int> started{0};
  std::vector<std::thread> instances;
  for (int i = 0; i < 4; ++i) {
    instances.emplace_back([&] {
      try {
        backend_.open();
        ++started;
      } catch (const StorageError& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& t : instances) t.join();
  EXPECT_EQ(started, 4);

  PgConnection admin(backend_.url());
  auto steps = admin.run("SELECT steps FROM schema_version");
  ASSERT_EQ(steps.rows(), 1);
  EXPECT_EQ(steps.int64(0, 0), static_cast<int64_t>(postgres_migrations().size()));
  admin.exec("UPDATE schema_version SET steps = 999");
  try {
    backend_.open();
    FAIL() << "a newer schema was accepted";
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("newer quillbin-server"), std::string::npos) << e.what();
  }
}

TEST_F(PostgresStorageTest, AReplayIsRefusedByEveryInstanceAndOnlyOneOfTwoAtOnceWins) {
  auto one = backend_.open();
  auto two = backend_.open();
  EXPECT_TRUE(one->claim_nonce("k", "n1", 10'000, 1'000));
  EXPECT_FALSE(two->claim_nonce("k", "n1", 10'000, 2'000));
  EXPECT_TRUE(two->claim_nonce("k", "n1", 30'000, 10'001)) << "an expired record frees its nonce";

  for (int round = 0; round < 20; ++round) {
    std::string nonce = "race-" + std::to_string(round);
    std::atomic<int> won{0};
    std::thread a([&] { won += one->claim_nonce("k", nonce, 50'000, 20'000); });
    std::thread b([&] { won += two->claim_nonce("k", nonce, 50'000, 20'000); });
    a.join();
    b.join();
    EXPECT_EQ(won, 1) << nonce;
  }
}

TEST_F(PostgresStorageTest, ATextWithANulIsRefusedNotCut) {
  auto s = backend_.open();
  s->device_for_key("k1", "p_a", 1);
  EXPECT_THROW(s->put_store_changes("p_a", "ck", {{std::string("a\0b", 3), "1"}}, 1), StorageRefused);
  EXPECT_TRUE(s->store_page("p_a", "ck", 0, 10).items.empty());
}

TEST(PostgresAddress, PasswordsStayOutOfMessages) {
  EXPECT_EQ(redacted_url("postgres://qb:s3cret@db.example:5432/qb"), "postgres://qb:***@db.example:5432/qb");
  EXPECT_EQ(redacted_url("postgresql:///qb?host=/run&password=s3cret&user=qb"),
            "postgresql:///qb?host=/run&password=***&user=qb");
  EXPECT_EQ(redacted_url("postgres://qb@db/qb"), "postgres://qb@db/qb");
}

}  // namespace
}  // namespace qb
