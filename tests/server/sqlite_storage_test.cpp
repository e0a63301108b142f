// What only the SQLite store has: its schema steps, counted in the file itself, and files on
// disk that an erasure must leave without the erased person's text.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "storage/sqlite/sqlite_migrations.h"
#include "storage/sqlite/sqlite_sha256.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb {
namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SqliteSchema, IsVersionedAndANewerOneIsRefused) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempFolder folder;
  SqliteStores{folder.path()};
  {
    SqliteDb db(folder.path() + "/" + SqliteStores::kMainFile);
    auto st = db.prepare("PRAGMA user_version");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), static_cast<int64_t>(sqlite_migrations().size()));
    db.exec("PRAGMA user_version = 999");
  }
  try {
    SqliteStores{folder.path()};
    FAIL() << "a newer schema was accepted";
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("newer quillbin-server"), std::string::npos) << e.what();
  }
}

// An operator's command works on data that is there: a database that went missing after the
// command's check is an error, not a new empty one. The service makes it in a new folder.
TEST(SqliteOpeners, OnlyTheServiceMakesTheDatabase) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempFolder folder;
  const std::string main = folder.path() + "/" + SqliteStores::kMainFile;
  EXPECT_THROW(SqliteStores(folder.path(), 1, SqliteStores::Opener::kOperator), StorageError);
  EXPECT_FALSE(std::filesystem::exists(main));
  SqliteStores{folder.path()};
  EXPECT_TRUE(std::filesystem::exists(main));
  EXPECT_NO_THROW(SqliteStores(folder.path(), 1, SqliteStores::Opener::kOperator));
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
  EXPECT_THROW(migrate_sqlite(db, {steps[0], steps[1], "CREATE TABLE c (z); BROKEN"}),
               StorageError);
  auto st = db.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'c'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.int64(0), 0);
}

// Copies made before copies named their origin get it from their parents when the data is
// opened, so a take-down of the original reaches them once the copy between is gone.
TEST(SqliteMigrations, OldCopiesLearnTheirOriginFromTheirParents) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempFolder folder;
  {
    SqliteDb db(folder.path() + "/" + SqliteStores::kMainFile);
    register_sqlite_sha256(db);  // as the store does: a step uses it
    const auto& steps = sqlite_migrations();
    migrate_sqlite(db, {steps.begin(), steps.begin() + 8});
    db.exec(
        "INSERT INTO persons (id, created_at) VALUES ('p_a', 1);"
        "INSERT INTO cartridges (id, person_id, name, version, copied_from, created_at, "
        "last_used_at) VALUES ('c_root', 'p_a', 'Root', 0, NULL, 1, 1), "
        "('c_mid', 'p_a', 'Root', 0, 'c_root', 2, 2), ('c_leaf', 'p_a', 'Root', 0, 'c_mid', 3, 3), "
        "('c_orphan', 'p_a', 'Root', 0, 'c_gone', 4, 4)");
  }
  SqliteStores store(folder.path());
  Stores s = store.stores();
  ASSERT_TRUE(s.cartridges.delete_cartridge("c_mid"));
  ASSERT_TRUE(s.reports.take_down("c_root", "Scam.", 10));
  EXPECT_EQ(s.cartridges.find_cartridge("c_leaf")->taken_down_at, 10);
  EXPECT_FALSE(s.cartridges.find_cartridge("c_orphan")->taken_down_at);
}

// Deleted rows are overwritten, and the write-ahead log, which holds every page as it was
// written until a checkpoint, is emptied: the erased person's text is in neither file.
TEST(SqliteErasure, LeavesNoErasedTextInTheDatabaseOrItsLog) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempFolder folder;
  const std::string main = folder.path() + "/" + SqliteStores::kMainFile;
  const std::string wal = main + "-wal";
  SqliteStores store(folder.path());
  Stores s = store.stores();
  const std::string p = "p_walperson";
  s.persons.device_for_key("ed25519:walnut-device", p, 1);
  s.persons.set_display_name(p, "Walter Oldname");
  s.sync.put_store_changes(p, "builtin:notes", {{"diary", "\"an earlier walnut entry\""}}, 2);
  // Into the database file itself before they are overwritten, as SQLite does now and then.
  SqliteDb(main).exec("PRAGMA wal_checkpoint(TRUNCATE)");
  s.persons.set_display_name(p, "Walburga Marks");
  s.sync.put_store_changes(p, "builtin:notes", {{"diary", "\"my walnut diary\""}}, 3);
  s.cartridges.create_cartridge("c_walnutcart", p, "Walnut planner", 3);
  s.cartridges.add_version("c_walnutcart", 5, {{"index.html", "walnut page body"}}, false, 4);
  s.persons.device_for_key("ed25519:other", "p_other", 5);
  s.sync.put_store_changes("p_other", "builtin:notes", {{"kept", "\"a note that stays\""}}, 6);
  ASSERT_NE(file_bytes(wal).find("my walnut diary"), std::string::npos)
      << "the log holds the text before the erasure";

  s.persons.delete_person(p);
  for (const std::string& file : {main, wal}) {
    const std::string bytes = file_bytes(file);
    for (const char* mark :
         {"Walter Oldname", "an earlier walnut entry", "Walburga Marks", "my walnut diary",
          "Walnut planner", "walnut page body", "walnut-device", "c_walnutcart", "p_walperson"}) {
      EXPECT_EQ(bytes.find(mark), std::string::npos) << mark << " is still in " << file;
    }
  }
  EXPECT_EQ(s.sync.store_page("p_other", "builtin:notes", 0, 10).items.size(), 1u);
}

}  // namespace
}  // namespace qb
