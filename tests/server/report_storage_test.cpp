// Reports, the wait-list, take-downs and erasure, on every backend.
#include "storage_backends.h"

namespace qb {
namespace {

template <typename Backend>
class ReportStorageTest : public testing::StorageCase<Backend> {
 protected:
  void SetUp() override {
    testing::StorageCase<Backend>::SetUp();
    if (!this->s_) return;
    this->s_->persons.device_for_key("ed25519:owner", "p_owner", 1);
    this->s_->persons.device_for_key("ed25519:reader", "p_reader", 1);
    this->s_->cartridges.create_cartridge("c_orig", "p_owner", "Water", 10);
    this->s_->cartridges.add_version("c_orig", 5, {{"index.html", "x"}}, false, 20);
  }
  Report report(const std::string& id, const std::string& reporter, const std::string& details) {
    Report r;
    r.id = id;
    r.cartridge_id = "c_orig";
    r.reporter_id = reporter;
    r.reason = "spam";
    r.details = details;
    r.created_at = 100;
    return r;
  }
};
TYPED_TEST_SUITE(ReportStorageTest, testing::StorageBackends, testing::BackendNames);

TYPED_TEST(ReportStorageTest, OneOpenReportPerReporterAndATakeDownReachesEveryCopy) {
  this->s_->persons.device_for_key("ed25519:third", "p_third", 1);
  EXPECT_EQ(this->s_->reports.add_report(this->report("rp_1", "p_reader", "first")).id, "rp_1");
  Report again = this->s_->reports.add_report(this->report("rp_2", "p_reader", "second"));
  EXPECT_EQ(again.id, "rp_1");
  EXPECT_EQ(again.details, "second");
  this->s_->reports.add_report(this->report("rp_3", "p_third", ""));
  ASSERT_EQ(this->s_->reports.open_reports().size(), 2u);

  this->s_->cartridges.copy_cartridge("c_orig", "c_copy", "p_reader", 30);
  this->s_->cartridges.copy_cartridge("c_copy", "c_copy2", "p_third", 40);
  this->s_->cartridges.create_cartridge("c_other", "p_reader", "Other", 50);
  ASSERT_TRUE(this->s_->reports.take_down("c_orig", "Asks for passwords.", 60));
  for (const char* id : {"c_orig", "c_copy", "c_copy2"}) {
    auto c = this->s_->cartridges.find_cartridge(id);
    EXPECT_EQ(c->taken_down_at, 60) << id;
    EXPECT_EQ(c->takedown_reason, "Asks for passwords.") << id;
  }
  EXPECT_FALSE(this->s_->cartridges.find_cartridge("c_other")->taken_down_at);
  EXPECT_TRUE(this->s_->reports.open_reports().empty());
  EXPECT_EQ(this->s_->reports.reports_by("p_reader")[0].status, ReportStatus::kTakenDown);
  // A closed report doesn't hold back a new one.
  EXPECT_EQ(this->s_->reports.add_report(this->report("rp_4", "p_reader", "")).id, "rp_4");

  ASSERT_TRUE(this->s_->reports.restore("c_orig"));
  for (const char* id : {"c_orig", "c_copy", "c_copy2"}) {
    EXPECT_FALSE(this->s_->cartridges.find_cartridge(id)->taken_down_at) << id;
  }
  EXPECT_FALSE(this->s_->reports.take_down("c_nothing", "x", 70));
  EXPECT_FALSE(this->s_->reports.restore("c_nothing"));
}

// A copy between the original and a copy of it, deleted by its owner, leaves no way around a
// take-down of the original or of the copy below it.
TYPED_TEST(ReportStorageTest, ATakeDownReachesCopiesWhoseParentWasDeleted) {
  this->s_->persons.device_for_key("ed25519:third", "p_third", 1);
  this->s_->cartridges.copy_cartridge("c_orig", "c_middle", "p_reader", 30);
  this->s_->cartridges.copy_cartridge("c_middle", "c_leaf", "p_third", 40);
  this->s_->cartridges.copy_cartridge("c_leaf", "c_below", "p_reader", 45);
  ASSERT_TRUE(this->s_->cartridges.delete_cartridge("c_middle"));
  ASSERT_EQ(this->s_->cartridges.find_cartridge("c_leaf")->copied_from, "c_middle")
      << "the parent it had";

  ASSERT_TRUE(this->s_->reports.take_down("c_orig", "Asks for passwords.", 50));
  for (const char* id : {"c_orig", "c_leaf", "c_below"}) {
    EXPECT_EQ(this->s_->cartridges.find_cartridge(id)->taken_down_at, 50) << id;
  }
  ASSERT_TRUE(this->s_->reports.restore("c_orig"));
  for (const char* id : {"c_orig", "c_leaf", "c_below"}) {
    EXPECT_FALSE(this->s_->cartridges.find_cartridge(id)->taken_down_at) << id;
  }
  // A take-down of a copy reaches its own copies, not the original.
  ASSERT_TRUE(this->s_->reports.take_down("c_leaf", "Copied scam.", 60));
  EXPECT_EQ(this->s_->cartridges.find_cartridge("c_below")->taken_down_at, 60);
  EXPECT_FALSE(this->s_->cartridges.find_cartridge("c_orig")->taken_down_at);
}

TYPED_TEST(ReportStorageTest, AWaitListEntryPerCartridgeAndTargetIsUpdatedByARepeat) {
  this->s_->reports.join_waitlist({{"c_orig", "ios", "p_owner", "Water", "", 100, 100},
                                   {"c_orig", "linux", "p_owner", "Water", "", 100, 100}});
  this->s_->reports.join_waitlist(
      {{"c_orig", "ios", "p_owner", "Water 2", "me@example.org", 200, 200}});
  auto entries = this->s_->reports.waitlist_of("p_owner");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].target, "ios");
  EXPECT_EQ(entries[0].app_name, "Water 2");
  EXPECT_EQ(entries[0].contact, "me@example.org");
  EXPECT_EQ(entries[0].created_at, 100);
  EXPECT_EQ(entries[0].updated_at, 200);
  EXPECT_EQ(entries[1].target, "linux");
  EXPECT_EQ(entries[1].contact, "");
}

// Every text in every table of the database, searched for the erased person's marks: whatever
// table a later change adds, nothing of the person may stay in it.
TYPED_TEST(ReportStorageTest, ErasureLeavesNothingOfThePersonInAnyTable) {
  const std::string p = "p_erasedperson";
  this->s_->persons.device_for_key("ed25519:erased-one", p, 1);
  this->s_->persons.set_display_name(p, "Erasmus Gone");
  Link link;
  link.id = "l_erasedlink";
  link.person_id = p;
  link.code = "ERAS-EDLK";
  link.secret_hash = "erasedsecrethash";
  link.created_at = 1;
  link.expires_at = 1'000'000;
  this->s_->links.create_link(link);
  this->s_->persons.device_for_key("ed25519:erased-two", "p_erasedlaptop", 2);
  ASSERT_TRUE(this->s_->links.claim_link("l_erasedlink", "ed25519:erased-two", "Erased laptop",
                                         DeviceRole::kDevice, "erased words", 1'000'000, 2));
  ASSERT_TRUE(this->s_->links.approve_link("l_erasedlink", 3));
  // A claim of someone else's code, which they denied, names the erased device too.
  Link theirs = link;
  theirs.id = "l_readerlink";
  theirs.person_id = "p_reader";
  theirs.code = "READ-ERLK";
  this->s_->links.create_link(theirs);
  ASSERT_TRUE(this->s_->links.claim_link("l_readerlink", "ed25519:erased-one", "",
                                         DeviceRole::kDevice, "w", 1'000'000, 3));
  ASSERT_TRUE(this->s_->links.deny_link("l_readerlink", 4));
  this->s_->cartridges.create_cartridge("c_erasedcart", p, "Shared thing", 4);
  this->s_->cartridges.add_version("c_erasedcart", 5, {{"index.html", "page"}}, false, 5);
  this->s_->cartridges.create_cartridge("c_erasedempty", p, "Erased draft", 6);
  this->s_->sync.put_store_changes(p, "c_erasedcart", {{"erased-key", "\"erased-value\""}}, 7);
  this->s_->sync.put_store_changes(p, "builtin:notes", {{"notes", "\"erased-note\""}}, 8);
  this->s_->blocks.add_block(p, "p_reader", 9);
  this->s_->blocks.add_block("p_reader", p, 9);
  this->s_->reports.join_waitlist(
      {{"c_erasedcart", "ios", p, "Erased app", "erased@example.org", 10, 10}});
  Report sent = this->report("rp_erasedsent", p, "erased details");
  this->s_->reports.add_report(sent);
  this->s_->cartridges.copy_cartridge("c_erasedcart", "c_readerscopy", "p_reader", 11);
  this->s_->reports.add_report({"rp_aboutit", "c_erasedcart", std::nullopt, "p_reader", "spam", "",
                                12, ReportStatus::kOpen});
  Room room;
  room.id = "r_readers";
  room.cartridge_id = "c_readerscopy";
  room.owner_id = "p_reader";
  room.name = "Reader's room";
  room.created_at = 13;
  this->s_->rooms.create_room(room);
  this->s_->rooms.join_room("r_readers", p, MemberStatus::kMember, 13);
  const RoomCapacity roomy{100, 10'000};
  this->s_->rooms.put_room_items({{"r_readers", "milk", "\"2 litres\"", p, 14, roomy},
                                  {"r_readers", "bread", "\"rye\"", "p_reader", 14, roomy}});

  this->s_->persons.delete_person(p);

  const std::vector<std::string> marks = {p,
                                          "p_erasedlaptop",
                                          "ed25519:erased-one",
                                          "ed25519:erased-two",
                                          "Erasmus",
                                          "l_erasedlink",
                                          "ERAS-EDLK",
                                          "erasedsecrethash",
                                          "erased words",
                                          "Erased laptop",
                                          "c_erasedcart",
                                          "c_erasedempty",
                                          "Erased draft",
                                          "erased-key",
                                          "erased-value",
                                          "erased-note",
                                          "Erased app",
                                          "erased@example.org",
                                          "rp_erasedsent",
                                          "erased details"};
  size_t tables = 0;
  for (const auto& mark : marks) {
    for (const auto& column : this->backend_.columns_holding(mark, &tables)) {
      // The copy the other person took stays theirs, and names what it was copied from.
      if ((column == "cartridges.copied_from" || column == "cartridges.origin_id") &&
          mark == "c_erasedcart") {
        continue;
      }
      ADD_FAILURE() << mark << " is still in " << column;
    }
  }
  EXPECT_GE(tables, 10u);
  auto copy = this->s_->cartridges.find_cartridge("c_readerscopy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->person_id, "p_reader");
  EXPECT_EQ(this->s_->cartridges.package_file("c_readerscopy", 1, "index.html"), "page");
  EXPECT_TRUE(this->s_->persons.find_person("p_reader"));
  // What the person wrote in someone else's room stays the room's, by nobody in particular.
  auto items = this->s_->rooms.room_items("r_readers");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].key, "bread");
  EXPECT_EQ(items[0].by, "p_reader");
  EXPECT_EQ(items[1].key, "milk");
  EXPECT_EQ(items[1].value, "\"2 litres\"");
  EXPECT_EQ(items[1].by, kErasedWriter);
}

}  // namespace
}  // namespace qb
