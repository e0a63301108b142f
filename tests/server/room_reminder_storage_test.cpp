// Room reminders and the notifications kept for absent members, on a real SQLite file: the
// bounds per room and per person, each reminder firing once, a paused room's reminders
// waiting, and kept notices bounded, expiring, handed over once and never from someone blocked.
#include <gtest/gtest.h>
#include <sodium.h>

#include "storage/sqlite_storage.h"
#include "temp_folder.h"

namespace qb {
namespace {

class RoomReminderStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    open();
    storage_->device_for_key("ed25519:owner", "p_owner", 1);
    storage_->device_for_key("ed25519:ann", "p_ann", 1);
    Room room;
    room.id = "r_one";
    room.cartridge_id = "c_x";
    room.owner_id = "p_owner";
    room.name = "Groceries";
    room.created_at = 1;
    storage_->create_room(room);
    storage_->join_room("r_one", "p_ann", "member", 2);
  }
  void open() {
    storage_.reset();
    storage_ = std::make_unique<SqliteStorage>(folder_.path());
  }
  static RoomReminder reminder(const std::string& id, int64_t at, const std::string& by) {
    return {id, "r_one", at, "Title " + id, "", by, 10};
  }
  static RoomNotice notice(const std::string& title, int64_t at, const std::string& from = "p_owner") {
    return {"r_one", from, title, "body", "", at, at + 1000};
  }
  static std::vector<std::string> titles(const std::vector<RoomNotice>& notices) {
    std::vector<std::string> out;
    for (const auto& n : notices) out.push_back(n.title);
    return out;
  }
  testing::TempFolder folder_;
  std::unique_ptr<SqliteStorage> storage_;
};

TEST_F(RoomReminderStorageTest, RemindersAreBoundedDueInOrderAndFireOnce) {
  EXPECT_TRUE(storage_->add_room_reminder(reminder("rm_b", 300, "p_ann"), 3, 2));
  EXPECT_TRUE(storage_->add_room_reminder(reminder("rm_a", 200, "p_ann"), 3, 2));
  EXPECT_FALSE(storage_->add_room_reminder(reminder("rm_c", 100, "p_ann"), 3, 2)) << "per person";
  EXPECT_TRUE(storage_->add_room_reminder(reminder("rm_c", 100, "p_owner"), 3, 2));
  EXPECT_FALSE(storage_->add_room_reminder(reminder("rm_d", 100, "p_owner"), 3, 2)) << "per room";

  open();  // kept across a restart
  EXPECT_EQ(storage_->next_reminder_at(), 100);
  auto due = storage_->due_reminders(250, 10);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, "rm_c");
  EXPECT_EQ(due[1].id, "rm_a");
  EXPECT_EQ(storage_->room_reminders("r_one").size(), 3u);

  EXPECT_TRUE(storage_->fire_room_reminder("rm_c", notice("c", 250), {"p_ann"}, 10));
  EXPECT_FALSE(storage_->fire_room_reminder("rm_c", notice("c", 250), {"p_ann"}, 10)) << "fires once";
  EXPECT_TRUE(storage_->remove_room_reminder("r_one", "rm_a"));
  EXPECT_FALSE(storage_->remove_room_reminder("r_one", "rm_a"));
  EXPECT_FALSE(storage_->remove_room_reminder("r_other", "rm_b")) << "only the room's own";
  EXPECT_FALSE(storage_->fire_room_reminder("rm_a", notice("a", 250), {"p_ann"}, 10)) << "cancelled";
  EXPECT_EQ(titles(storage_->take_room_notices("r_one", "p_ann", 260)), std::vector<std::string>{"c"});

  // A paused room's reminders wait; live again, they are due.
  storage_->freeze_rooms_of("p_owner", 99999);
  EXPECT_FALSE(storage_->next_reminder_at());
  EXPECT_TRUE(storage_->due_reminders(1000, 10).empty());
  storage_->thaw_rooms_of("p_owner");
  EXPECT_EQ(storage_->due_reminders(1000, 10).size(), 1u);
}

TEST_F(RoomReminderStorageTest, KeptNoticesAreBoundedExpireAndAreHandedOverOnce) {
  for (int i = 0; i < 4; ++i) storage_->keep_room_notice(notice("n" + std::to_string(i), 100 + i), {"p_ann"}, 3);
  storage_->keep_room_notice(notice("late", 2000), {"p_owner"}, 3);  // sweeps what expired
  EXPECT_TRUE(storage_->take_room_notices("r_one", "p_ann", 150).empty()) << "expired ones went";

  for (int i = 0; i < 4; ++i) storage_->keep_room_notice(notice("m" + std::to_string(i), 3000 + i), {"p_ann"}, 3);
  EXPECT_TRUE(storage_->take_room_notices("r_other", "p_ann", 3100).empty()) << "per room";
  EXPECT_EQ(titles(storage_->take_room_notices("r_one", "p_ann", 3100)),
            (std::vector<std::string>{"m1", "m2", "m3"})) << "the newest three, oldest first";
  EXPECT_TRUE(storage_->take_room_notices("r_one", "p_ann", 3100).empty()) << "handed over once";
  EXPECT_TRUE(storage_->take_room_notices("r_one", "p_ann", 3100).empty());

  // From someone blocked since: dropped unseen. Leaving the room drops what was kept.
  storage_->keep_room_notice(notice("from ann", 4000, "p_ann"), {"p_owner"}, 3);
  storage_->add_block("p_owner", "p_ann", 4001);
  EXPECT_TRUE(storage_->take_room_notices("r_one", "p_owner", 4002).empty());
  storage_->keep_room_notice(notice("for ann", 4000), {"p_ann"}, 3);
  storage_->leave_room("r_one", "p_ann");
  storage_->join_room("r_one", "p_ann", "member", 4003);
  EXPECT_TRUE(storage_->take_room_notices("r_one", "p_ann", 4004).empty());
}

}  // namespace
}  // namespace qb
