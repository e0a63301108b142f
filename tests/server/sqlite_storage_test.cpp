// What only the SQLite store has: its schema steps, counted in the file itself.
#include <gtest/gtest.h>
#include <sodium.h>

#include "storage/sqlite_migrations.h"
#include "storage/sqlite_storage.h"
#include "temp_folder.h"

namespace qb {
namespace {

TEST(SqliteSchema, IsVersionedAndANewerOneIsRefused) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempFolder folder;
  SqliteStorage{folder.path()};
  {
    SqliteDb db(folder.path() + "/" + SqliteStorage::kMainFile);
    auto st = db.prepare("PRAGMA user_version");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), static_cast<int64_t>(sqlite_migrations().size()));
    db.exec("PRAGMA user_version = 999");
  }
  try {
    SqliteStorage{folder.path()};
    FAIL() << "a newer schema was accepted";
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("newer quillbin-server"), std::string::npos) << e.what();
  }
}

TEST(SqliteMigrations, AppliesOnlyTheStepsNotYetTaken) {
  testing::TempFolder folder;
  SqliteDb db(folder.path() + "/m.sqlite3");
  std::vector<std::string> steps = {"CREATE TABLE a (x)", "CREATE TABLE b (y)"};
  migrate_sqlite(db, {steps[0]});
  migrate_sqlite(db, steps);  // would fail on "table a already exists" if step 1 ran again
  migrate_sqlite(db, steps);
  db.exec("INSERT INTO b VALUES (1)");
  // A failing step leaves the schema as it was.
  EXPECT_THROW(migrate_sqlite(db, {steps[0], steps[1], "CREATE TABLE c (z); BROKEN"}), StorageError);
  auto st = db.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'c'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.int64(0), 0);
}

}  // namespace
}  // namespace qb
