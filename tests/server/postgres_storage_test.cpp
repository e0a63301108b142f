// What only the PostgreSQL store has: instances starting together on one database, replay
// records shared by every instance, and texts PostgreSQL can't keep refused instead of cut.
#include <atomic>
#include <thread>

#include "pg_test_cluster.h"
#include "storage/postgres/postgres_migrations.h"
#include "storage/postgres/postgres_stores.h"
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
  EXPECT_TRUE(one->stores().nonces.claim_nonce("k", "n1", 10'000, 1'000));
  EXPECT_FALSE(two->stores().nonces.claim_nonce("k", "n1", 10'000, 2'000));
  EXPECT_TRUE(two->stores().nonces.claim_nonce("k", "n1", 30'000, 10'001))
      << "an expired record frees its nonce";

  for (int round = 0; round < 20; ++round) {
    std::string nonce = "race-" + std::to_string(round);
    std::atomic<int> won{0};
    std::thread a([&] { won += one->stores().nonces.claim_nonce("k", nonce, 50'000, 20'000); });
    std::thread b([&] { won += two->stores().nonces.claim_nonce("k", nonce, 50'000, 20'000); });
    a.join();
    b.join();
    EXPECT_EQ(won, 1) << nonce;
  }
}

// As SQLite's: copies made before copies named their origin get it from their parents.
TEST_F(PostgresStorageTest, OldCopiesLearnTheirOriginFromTheirParents) {
  {
    PgConnection admin(backend_.url());
    const auto& steps = postgres_migrations();
    migrate_postgres(admin, {steps.begin(), steps.begin() + 1});
    admin.exec(
        "INSERT INTO persons (id, created_at) VALUES ('p_a', 1);"
        "INSERT INTO cartridges (id, person_id, name, version, copied_from, created_at, "
        "last_used_at) VALUES ('c_root', 'p_a', 'Root', 0, NULL, 1, 1), "
        "('c_mid', 'p_a', 'Root', 0, 'c_root', 2, 2), ('c_leaf', 'p_a', 'Root', 0, 'c_mid', 3, 3), "
        "('c_orphan', 'p_a', 'Root', 0, 'c_gone', 4, 4)");
  }
  auto s = backend_.open();
  ASSERT_TRUE(s->stores().cartridges.delete_cartridge("c_mid"));
  ASSERT_TRUE(s->stores().reports.take_down("c_root", "Scam.", 10));
  EXPECT_EQ(s->stores().cartridges.find_cartridge("c_leaf")->taken_down_at, 10);
  EXPECT_FALSE(s->stores().cartridges.find_cartridge("c_orphan")->taken_down_at);
}

TEST_F(PostgresStorageTest, ATextWithANulIsRefusedNotCut) {
  auto s = backend_.open();
  s->stores().persons.device_for_key("k1", "p_a", 1);
  EXPECT_THROW(s->stores().sync.put_store_changes("p_a", "ck", {{std::string("a\0b", 3), "1"}}, 1),
               StorageRefused);
  EXPECT_TRUE(s->stores().sync.store_page("p_a", "ck", 0, 10).items.empty());
}

TEST(PostgresAddress, PasswordsStayOutOfMessages) {
  EXPECT_EQ(redacted_url("postgres://qb:s3cret@db.example:5432/qb"),
            "postgres://qb:***@db.example:5432/qb");
  EXPECT_EQ(redacted_url("postgresql:///qb?host=/run&password=s3cret&user=qb"),
            "postgresql:///qb?host=/run&password=***&user=qb");
  EXPECT_EQ(redacted_url("postgres://qb@db/qb"), "postgres://qb@db/qb");
}

}  // namespace
}  // namespace qb
