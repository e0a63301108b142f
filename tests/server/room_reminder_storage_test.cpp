// Room reminders and the notifications kept for absent members, on every backend: the bounds
// per room and per person, each reminder firing once, a paused room's reminders waiting, and
// kept notices bounded, expiring, handed over once and never from someone blocked; and a
// person's export still finding every room and every notice kept for them.
#include "storage_backends.h"

namespace qb {
namespace {

// Runs once per storage backend. Every test starts with p_owner and p_ann as persons and one room,
// r_one, owned by p_owner with p_ann joined as a member, so the room has two members.
template <typename Backend>
class RoomReminderStorageTest : public testing::StorageCase<Backend> {
 protected:
  void SetUp() override {
    testing::StorageCase<Backend>::SetUp();
    // Seeds only when the base class opened a store; with s_ null nothing is added.
    if (!this->s_) return;
    this->s_->persons.device_for_key("ed25519:owner", "p_owner", 1);
    this->s_->persons.device_for_key("ed25519:ann", "p_ann", 1);
    Room room;
    room.id = "r_one";
    room.cartridge_id = "c_x";
    room.owner_id = "p_owner";
    room.name = "Groceries";
    room.created_at = 1;
    this->s_->rooms.create_room(room);
    this->s_->rooms.join_room("r_one", "p_ann", MemberStatus::kMember, 2);
  }
  // Builds a reminder in r_one titled "Title " plus its id and made by `by`, so one helper serves
  // both the per-person and the per-room bounds.
  static RoomReminder reminder(const std::string& id, int64_t at, const std::string& by) {
    return {id, "r_one", at, "Title " + id, "", by, 10};
  }
  // Every notice expires 1000 after its time: a notice at 500 gets expires_at 1500, which the
  // export test checks.
  static RoomNotice notice(const std::string& title, int64_t at,
                           const std::string& from = "p_owner") {
    return {"r_one", from, title, "body", "", at, at + 1000};
  }
  // Keeps the order the store returned, so comparisons also check ordering.
  static std::vector<std::string> titles(const std::vector<RoomNotice>& notices) {
    std::vector<std::string> out;
    for (const auto& n : notices) out.push_back(n.title);
    return out;
  }
};
TYPED_TEST_SUITE(RoomReminderStorageTest, testing::StorageBackends, testing::BackendNames);

TYPED_TEST(RoomReminderStorageTest, RemindersAreBoundedDueInOrderAndFireOnce) {
  // With bounds 3 then 2, the first is the room's and the second the person's. p_ann's third is
  // refused at two, p_owner's first is the room's third, and the next finds the room full.
  EXPECT_TRUE(this->s_->rooms.add_room_reminder(this->reminder("rm_b", 300, "p_ann"), 3, 2));
  EXPECT_TRUE(this->s_->rooms.add_room_reminder(this->reminder("rm_a", 200, "p_ann"), 3, 2));
  EXPECT_FALSE(this->s_->rooms.add_room_reminder(this->reminder("rm_c", 100, "p_ann"), 3, 2))
      << "per person";
  EXPECT_TRUE(this->s_->rooms.add_room_reminder(this->reminder("rm_c", 100, "p_owner"), 3, 2));
  EXPECT_FALSE(this->s_->rooms.add_room_reminder(this->reminder("rm_d", 100, "p_owner"), 3, 2))
      << "per room";

  this->reopen();  // kept across a restart
  // The earliest pending time is rm_c's 100. At 250 only rm_c (100) and rm_a (200) are due,
  // earliest first, while rm_b at 300 waits; listing due ones removes none, so all three remain.
  EXPECT_EQ(this->s_->rooms.next_reminder_at(), 100);
  auto due = this->s_->rooms.due_reminders(250, 10);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, "rm_c");
  EXPECT_EQ(due[1].id, "rm_a");
  EXPECT_EQ(this->s_->rooms.room_reminders("r_one").size(), 3u);

  // Firing consumes the reminder and keeps its notice for p_ann, so the same id cannot fire a
  // second time.
  EXPECT_TRUE(this->s_->rooms.fire_room_reminder("rm_c", this->notice("c", 250), {"p_ann"}, 10));
  EXPECT_FALSE(this->s_->rooms.fire_room_reminder("rm_c", this->notice("c", 250), {"p_ann"}, 10))
      << "fires once";
  EXPECT_TRUE(this->s_->rooms.remove_room_reminder("r_one", "rm_a"));
  EXPECT_FALSE(this->s_->rooms.remove_room_reminder("r_one", "rm_a"));
  // Removal matches on room and id together.
  EXPECT_FALSE(this->s_->rooms.remove_room_reminder("r_other", "rm_b")) << "only the room's own";
  EXPECT_FALSE(this->s_->rooms.fire_room_reminder("rm_a", this->notice("a", 250), {"p_ann"}, 10))
      << "cancelled";
  // Only rm_c's notice was kept; rm_a was removed before it could fire.
  EXPECT_EQ(this->titles(this->s_->rooms.take_room_notices("r_one", "p_ann", 260)),
            std::vector<std::string>{"c"});

  // A paused room's reminders wait; live again, they are due.
  this->s_->rooms.freeze_rooms_of("p_owner", 99999);
  // Freezing the owner's rooms hides rm_b from both the next time and the due list.
  EXPECT_FALSE(this->s_->rooms.next_reminder_at());
  EXPECT_TRUE(this->s_->rooms.due_reminders(1000, 10).empty());
  this->s_->rooms.thaw_rooms_of("p_owner");
  // After thawing, rm_b at 300 is due again at 1000.
  EXPECT_EQ(this->s_->rooms.due_reminders(1000, 10).size(), 1u);
}

TYPED_TEST(RoomReminderStorageTest, KeptNoticesAreBoundedExpireAndAreHandedOverOnce) {
  // Four notices for p_ann at 100 to 103 with a bound of 3; they expire at 1100 to 1103.
  for (int i = 0; i < 4; ++i)
    this->s_->rooms.keep_room_notice(this->notice("n" + std::to_string(i), 100 + i), {"p_ann"}, 3);
  this->s_->rooms.keep_room_notice(this->notice("late", 2000), {"p_owner"},
                                   3);  // sweeps what expired
  // These would still be live at 150, so their absence shows the keep at 2000 removed them, not
  // the time passed to take.
  EXPECT_TRUE(this->s_->rooms.take_room_notices("r_one", "p_ann", 150).empty())
      << "expired ones went";

  for (int i = 0; i < 4; ++i)
    this->s_->rooms.keep_room_notice(this->notice("m" + std::to_string(i), 3000 + i), {"p_ann"}, 3);
  EXPECT_TRUE(this->s_->rooms.take_room_notices("r_other", "p_ann", 3100).empty()) << "per room";
  EXPECT_EQ(this->titles(this->s_->rooms.take_room_notices("r_one", "p_ann", 3100)),
            (std::vector<std::string>{"m1", "m2", "m3"}))
      << "the newest three, oldest first";
  EXPECT_TRUE(this->s_->rooms.take_room_notices("r_one", "p_ann", 3100).empty())
      << "handed over once";
  EXPECT_TRUE(this->s_->rooms.take_room_notices("r_one", "p_ann", 3100).empty());

  // From someone blocked since: dropped unseen. Leaving the room drops what was kept.
  this->s_->rooms.keep_room_notice(this->notice("from ann", 4000, "p_ann"), {"p_owner"}, 3);
  // Blocking the sender after the notice was kept still drops it when p_owner takes.
  this->s_->blocks.add_block("p_owner", "p_ann", 4001);
  EXPECT_TRUE(this->s_->rooms.take_room_notices("r_one", "p_owner", 4002).empty());
  this->s_->rooms.keep_room_notice(this->notice("for ann", 4000), {"p_ann"}, 3);
  // The rejoin does not bring back what leaving dropped.
  this->s_->rooms.leave_room("r_one", "p_ann");
  this->s_->rooms.join_room("r_one", "p_ann", MemberStatus::kMember, 4003);
  EXPECT_TRUE(this->s_->rooms.take_room_notices("r_one", "p_ann", 4004).empty());
}

// The export lists what is stored, not what would be shown: a blocked owner's room and the
// notices from someone blocked are still kept.
TYPED_TEST(RoomReminderStorageTest, AnExportFindsEveryRoomAndNoticeKeptForThePerson) {
  this->s_->rooms.keep_room_notice(this->notice("first", 100), {"p_ann"}, 3);
  // "later" at 500 is kept for both people and expires at 1500; then p_ann blocks p_owner.
  this->s_->rooms.keep_room_notice(this->notice("later", 500), {"p_ann", "p_owner"}, 3);
  this->s_->blocks.add_block("p_ann", "p_owner", 600);
  // The block hides the owner's room from rooms_of, yet every_room_of still lists it with p_ann's
  // status and both members.
  EXPECT_TRUE(this->s_->rooms.rooms_of("p_ann").empty());
  auto rooms = this->s_->rooms.every_room_of("p_ann");
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].room.id, "r_one");
  EXPECT_EQ(rooms[0].my_status, MemberStatus::kMember);
  EXPECT_EQ(rooms[0].members, 2);
  EXPECT_EQ(this->s_->rooms.every_room_of("p_owner").size(), 1u);

  auto kept = this->s_->rooms.room_notices_for("p_ann");
  ASSERT_EQ(this->titles(kept), (std::vector<std::string>{"first", "later"}));
  EXPECT_EQ(kept[1].from, "p_owner");
  EXPECT_EQ(kept[1].expires_at, 1500);
  EXPECT_EQ(this->titles(this->s_->rooms.room_notices_for("p_owner")),
            std::vector<std::string>{"later"});
  this->s_->rooms.take_room_notices("r_one", "p_ann", 700);
  EXPECT_TRUE(this->s_->rooms.room_notices_for("p_ann").empty()) << "what was handed over is gone";
}

}  // namespace
}  // namespace qb
