// Storage against a real SQLite file: what is written is there after reopening, versions and
// copies carry their files, removal takes everything, and the schema is versioned.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sodium.h>

#include "storage/sqlite_migrations.h"
#include "storage/sqlite_storage.h"
#include "temp_folder.h"

namespace qb {
namespace {

class SqliteStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    open();
  }
  void open() { storage_ = std::make_unique<SqliteStorage>(folder_.path()); }
  void reopen() {
    storage_.reset();
    open();
  }
  testing::TempFolder folder_;
  std::unique_ptr<SqliteStorage> storage_;
};

TEST_F(SqliteStorageTest, PersonsAndDevicesSurviveReopening) {
  Device d = storage_->device_for_key("ed25519:aaa", "p_one", 1000);
  EXPECT_EQ(d.person_id, "p_one");
  EXPECT_EQ(d.role, "device");
  // The same key again finds the same device; the offered new person id is not used.
  EXPECT_EQ(storage_->device_for_key("ed25519:aaa", "p_two", 2000).person_id, "p_one");
  EXPECT_FALSE(storage_->find_person("p_two"));
  storage_->set_display_name("p_one", "Ana");
  storage_->set_plan("p_one", "live", "grace", 5000);
  storage_->touch_device("ed25519:aaa", 3000);

  reopen();
  auto person = storage_->find_person("p_one");
  ASSERT_TRUE(person);
  EXPECT_EQ(person->display_name, "Ana");
  EXPECT_EQ(person->plan, "live");
  EXPECT_EQ(person->plan_status, "grace");
  EXPECT_EQ(person->grace_until, 5000);
  auto devices = storage_->devices_of("p_one");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].last_seen_at, 3000);

  EXPECT_TRUE(storage_->remove_device("ed25519:aaa", 4000));
  EXPECT_FALSE(storage_->remove_device("ed25519:aaa", 4000));
  EXPECT_TRUE(storage_->devices_of("p_one").empty());
  EXPECT_TRUE(storage_->find_device("ed25519:aaa")->removed);
}

TEST_F(SqliteStorageTest, VersionsCopiesAndRemoval) {
  storage_->device_for_key("k1", "p_a", 1);
  storage_->device_for_key("k2", "p_b", 1);
  Cartridge c = storage_->create_cartridge("c_one", "p_a", "Notes", 100);
  EXPECT_EQ(c.version, 0);
  EXPECT_EQ(storage_->add_version("c_one", 10, {{"index.html", "v1"}}, false, 200), 1);
  EXPECT_EQ(storage_->add_version("c_one", 20, {{"index.html", "v2"}, {"icon.svg", "<svg/>"}}, true, 300), 2);
  c = *storage_->find_cartridge("c_one");
  EXPECT_EQ(c.version, 2);
  EXPECT_EQ(c.size_bytes, 20);
  EXPECT_TRUE(c.has_icon);
  EXPECT_EQ(storage_->package_file("c_one", 1, "index.html"), "v1");
  EXPECT_EQ(storage_->package_file("c_one", 2, "index.html"), "v2");
  EXPECT_FALSE(storage_->package_file("c_one", 1, "icon.svg"));

  Cartridge copy = storage_->copy_cartridge("c_one", "c_two", "p_b", 400);
  EXPECT_EQ(copy.person_id, "p_b");
  EXPECT_EQ(copy.copied_from, "c_one");
  EXPECT_EQ(copy.version, 1);
  EXPECT_EQ(copy.size_bytes, 20);
  EXPECT_EQ(storage_->package_file("c_two", 1, "index.html"), "v2");

  storage_->mark_used("c_one", 999);
  ASSERT_EQ(storage_->cartridges_of("p_a").size(), 1u);
  EXPECT_EQ(storage_->cartridges_of("p_a")[0].last_used_at, 999);

  // Removing the original leaves the copy and its files alone.
  EXPECT_TRUE(storage_->delete_cartridge("c_one"));
  EXPECT_FALSE(storage_->delete_cartridge("c_one"));
  reopen();
  EXPECT_FALSE(storage_->find_cartridge("c_one"));
  EXPECT_FALSE(storage_->package_file("c_one", 2, "index.html"));
  EXPECT_EQ(storage_->package_file("c_two", 1, "index.html"), "v2");
}

TEST_F(SqliteStorageTest, NoncesAndBlocksAndSecrets) {
  EXPECT_TRUE(storage_->claim_nonce("k", "n1", 10'000, 1'000));
  EXPECT_FALSE(storage_->claim_nonce("k", "n1", 10'000, 2'000));
  EXPECT_TRUE(storage_->claim_nonce("k2", "n1", 10'000, 2'000));
  // Once its record has expired a nonce may come again (its time is then outside the window).
  EXPECT_TRUE(storage_->claim_nonce("k", "n1", 30'000, 10'001));

  storage_->device_for_key("k1", "p_a", 1);
  storage_->device_for_key("k2", "p_b", 1);
  storage_->set_display_name("p_b", "Bo");
  storage_->add_block("p_a", "p_b", 5);
  storage_->add_block("p_a", "p_b", 6);  // twice is once
  ASSERT_EQ(storage_->blocks_of("p_a").size(), 1u);
  EXPECT_EQ(storage_->blocks_of("p_a")[0].display_name, "Bo");
  EXPECT_TRUE(storage_->blocks_of("p_b").empty());
  storage_->remove_block("p_a", "p_b");
  EXPECT_TRUE(storage_->blocks_of("p_a").empty());

  std::string secret = storage_->service_secret("file_paths");
  EXPECT_EQ(secret.size(), 32u);
  reopen();
  EXPECT_EQ(storage_->service_secret("file_paths"), secret);
  EXPECT_NE(storage_->service_secret("other"), secret);
}

TEST_F(SqliteStorageTest, SchemaIsVersionedAndANewerOneIsRefused) {
  storage_.reset();
  std::string path = folder_.path() + "/" + SqliteStorage::kMainFile;
  {
    SqliteDb db(path);
    auto st = db.prepare("PRAGMA user_version");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), static_cast<int64_t>(sqlite_migrations().size()));
    db.exec("PRAGMA user_version = 999");
  }
  try {
    open();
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

namespace qb {
namespace {

TEST_F(SqliteStorageTest, CartridgesUnusedLongEnoughLeave) {
  storage_->device_for_key("k1", "p_a", 1);
  storage_->create_cartridge("c_old", "p_a", "Old", 100);
  storage_->create_cartridge("c_used", "p_a", "Used", 100);
  storage_->add_version("c_old", 1, {{"index.html", "x"}}, false, 100);
  storage_->mark_used("c_used", 5'000);
  EXPECT_EQ(storage_->delete_idle_cartridges(1'000), 1);
  EXPECT_FALSE(storage_->find_cartridge("c_old"));
  EXPECT_FALSE(storage_->package_file("c_old", 1, "index.html"));
  EXPECT_TRUE(storage_->find_cartridge("c_used"));
  EXPECT_EQ(storage_->delete_idle_cartridges(1'000), 0);
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

// Edits from asking to a draft, on a real file: one running at a time per cartridge, the answer
// lands only while working, a draft stays out of everyone's version until kept, and removing
// the cartridge or the person takes the edits along.
TEST_F(SqliteStorageTest, EditsDraftsAndTheirRemoval) {
  storage_->device_for_key("k1", "p_a", 1);
  storage_->create_cartridge("c_one", "p_a", "Notes", 100);
  storage_->add_version("c_one", 1, {{"index.html", "v1"}}, false, 100);
  Edit e{"e_1", "c_one", "p_a", "Bigger", "ai", 1, "queued"};
  e.created_at = e.updated_at = 200;
  ASSERT_TRUE(storage_->create_edit(e));
  Edit second = e;
  second.id = "e_2";
  EXPECT_FALSE(storage_->create_edit(second)) << "one running edit per cartridge";
  EXPECT_EQ(storage_->running_edits("p_a", "ai"), 1);

  EXPECT_FALSE(storage_->finish_edit("e_1", "x", 1, {{"index.html", "v2"}}, false, true, 300))
      << "not taken yet";
  auto taken = storage_->take_ai_edit(300);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, "working");
  EXPECT_FALSE(storage_->take_ai_edit(300));
  reopen();  // a restart puts a working AI edit back in the queue
  storage_->requeue_ai_edits(350);
  ASSERT_TRUE(storage_->take_ai_edit(400));
  EXPECT_TRUE(storage_->add_edit_step("e_1", "Reading", 2, 400));
  EXPECT_EQ(storage_->finish_edit("e_1", "Bigger buttons", 2, {{"index.html", "v2"}}, false, true, 500), 2);
  EXPECT_EQ(storage_->find_cartridge("c_one")->version, 1);
  EXPECT_EQ(storage_->find_version("c_one", 2)->state, "draft");
  EXPECT_EQ(storage_->find_person("p_a")->ai_changes_used, 1);
  EXPECT_FALSE(storage_->restore_version("c_one", 2)) << "a draft isn't published";

  ASSERT_TRUE(storage_->create_edit(second));
  EXPECT_TRUE(storage_->stop_edit("e_2", 600));
  EXPECT_FALSE(storage_->take_ai_edit(600)) << "a stopped edit isn't taken";
  EXPECT_TRUE(storage_->keep_draft("c_one", 2, 700));
  EXPECT_FALSE(storage_->keep_draft("c_one", 2, 700));
  EXPECT_EQ(storage_->find_cartridge("c_one")->version, 2);
  EXPECT_EQ(storage_->find_edit("e_1")->status, "kept");

  EXPECT_TRUE(storage_->delete_cartridge("c_one"));
  EXPECT_FALSE(storage_->find_edit("e_1"));
  storage_->create_cartridge("c_two", "p_a", "Dice", 800);
  Edit third = e;
  third.id = "e_3";
  third.cartridge_id = "c_two";
  ASSERT_TRUE(storage_->create_edit(third));
  storage_->delete_person("p_a");
  EXPECT_FALSE(storage_->find_edit("e_3"));
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

// Drafts asked one over another: settling the last settles the ones it replaced, and a
// discarded version's files leave (what the person's Studio holds goes down with them).
TEST_F(SqliteStorageTest, SettlingADraftSettlesTheOlderOnesAndFreesTheirFiles) {
  storage_->device_for_key("k1", "p_a", 1);
  storage_->create_cartridge("c_one", "p_a", "Notes", 100);
  storage_->add_version("c_one", 1, {{"index.html", "v1"}}, false, 100);
  auto draft = [&](const std::string& id, const std::string& body) {
    Edit e{id, "c_one", "p_a", "Change it", "ai", 1, "queued"};
    EXPECT_TRUE(storage_->create_edit(e));
    EXPECT_TRUE(storage_->take_ai_edit(200));
    return *storage_->finish_edit(id, "x", 1, {{"index.html", body}}, false, false, 300);
  };
  EXPECT_EQ(draft("e_1", "draft two"), 2);
  EXPECT_EQ(draft("e_2", "draft three!"), 3);
  StudioUsage usage = storage_->studio_usage_of("p_a");
  EXPECT_EQ(usage.edits, 1) << "only the ready draft waits; the replaced one is out of sight";
  EXPECT_EQ(usage.draft_bytes, 9 + 12);

  EXPECT_TRUE(storage_->discard_draft("c_one", 3, 400));
  EXPECT_EQ(storage_->find_version("c_one", 2)->state, "discarded");
  EXPECT_FALSE(storage_->package_file("c_one", 2, "index.html"));
  EXPECT_FALSE(storage_->package_file("c_one", 3, "index.html"));
  EXPECT_EQ(storage_->package_file("c_one", 1, "index.html"), "v1");
  usage = storage_->studio_usage_of("p_a");
  EXPECT_EQ(usage.edits, 0);
  EXPECT_EQ(usage.draft_bytes, 0);
  EXPECT_EQ(storage_->stored_bytes_of("p_a"), 2);
}

}  // namespace
}  // namespace qb
