// Links and sync in storage, on every backend: single use, expiry, and what approval moves.
#include "storage_backends.h"

namespace qb {
namespace {

template <typename Backend>
class LinkStorageTest : public testing::StorageCase<Backend> {
 protected:
  void SetUp() override {
    testing::StorageCase<Backend>::SetUp();
    if (!this->s_) return;
    this->s_->persons.device_for_key("owner", "p_owner", 1);
    this->s_->persons.device_for_key("new", "p_new", 1);
  }
  Link make(const std::string& id, int64_t expires = 5'000) {
    Link l;
    l.id = id;
    l.person_id = "p_owner";
    l.code = "CODE-" + id;
    l.secret_hash = "hash-" + id;
    l.created_at = 0;
    l.expires_at = expires;
    this->s_->links.create_link(l);
    return l;
  }
  std::map<std::string, std::optional<std::string>> items(const std::string& person,
                                                          int64_t since = 0) {
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& i : this->s_->sync.store_page(person, "ck", since, 1000).items)
      out[i.key] = i.value;
    return out;
  }
};
TYPED_TEST_SUITE(LinkStorageTest, testing::StorageBackends, testing::BackendNames);

TYPED_TEST(LinkStorageTest, ACodeIsClaimedOnceAndOnlyWhileItLives) {
  this->make("l_a");
  EXPECT_TRUE(this->s_->links.find_open_link_by_code("CODE-l_a", 4'999));
  EXPECT_FALSE(this->s_->links.find_open_link_by_code("CODE-l_a", 5'000));
  EXPECT_TRUE(this->s_->links.find_open_link_by_secret("hash-l_a", 10));
  EXPECT_FALSE(this->s_->links.claim_link("l_a", "new", "Phone", DeviceRole::kDevice, "w w w w",
                                          9'000, 5'001));  // expired
  EXPECT_TRUE(this->s_->links.claim_link("l_a", "new", "Phone", DeviceRole::kDevice, "w w w w",
                                         9'000, 100));
  EXPECT_FALSE(
      this->s_->links.claim_link("l_a", "other", "X", DeviceRole::kDevice, "v v v v", 9'000, 101));
  EXPECT_FALSE(this->s_->links.find_open_link_by_code("CODE-l_a", 102));
  EXPECT_FALSE(this->s_->links.find_open_link_by_secret("hash-l_a", 102));

  auto pending = this->s_->links.pending_links("p_owner", 200);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].claim_device, "new");
  EXPECT_EQ(pending[0].claim_words, "w w w w");
  // A claim left undecided expires; it can then be neither approved nor denied.
  EXPECT_TRUE(this->s_->links.pending_links("p_owner", 9'000).empty());
  EXPECT_FALSE(this->s_->links.approve_link("l_a", 9'000));
  EXPECT_FALSE(this->s_->links.deny_link("l_a", 9'000));
  EXPECT_EQ(this->s_->persons.find_device("new")->person_id, "p_new");
}

TYPED_TEST(LinkStorageTest, ApprovalMovesALoneDeviceWithEverythingItHad) {
  this->s_->persons.set_display_name("p_new", "Nia");
  this->s_->sync.put_store_changes("p_owner", "ck", {{"shared", "\"owner\""}, {"owner-only", "1"}},
                                   10);
  this->s_->sync.put_store_changes(
      "p_new", "ck", {{"shared", "\"new\""}, {"new-only", "2"}, {"gone", std::nullopt}}, 10);
  int64_t owner_cursor = this->s_->sync.store_page("p_owner", "ck", 0, 1000).cursor;
  this->s_->cartridges.create_cartridge("c_new", "p_new", "Mine", 10);
  this->s_->persons.device_for_key("third", "p_third", 1);
  this->s_->blocks.add_block("p_new", "p_third", 10);  // the new device's own block goes along
  this->s_->blocks.add_block("p_third", "p_new",
                             10);  // a block on it now covers the person it joins

  this->make("l_b");
  ASSERT_TRUE(
      this->s_->links.claim_link("l_b", "new", "Laptop", DeviceRole::kAgent, "w", 9'000, 100));
  ASSERT_TRUE(this->s_->links.approve_link("l_b", 200));
  EXPECT_FALSE(this->s_->links.approve_link("l_b", 201));

  Device d = *this->s_->persons.find_device("new");
  EXPECT_EQ(d.person_id, "p_owner");
  EXPECT_EQ(d.role, DeviceRole::kAgent);
  EXPECT_EQ(d.name, "Laptop");
  EXPECT_GT(d.sync_floor, owner_cursor);  // every cursor it got before is below its floor
  EXPECT_EQ(this->s_->persons.devices_of("p_owner").size(), 2u);
  EXPECT_FALSE(this->s_->persons.find_person("p_new"));
  EXPECT_EQ(this->s_->persons.find_person("p_owner")->display_name, "Nia");  // the person had none
  EXPECT_EQ(this->s_->cartridges.find_cartridge("c_new")->person_id, "p_owner");

  auto all = this->items("p_owner");
  EXPECT_EQ(all["shared"], "\"owner\"");  // the person's value stands
  EXPECT_EQ(all["owner-only"], "1");
  EXPECT_EQ(all["new-only"], "2");
  EXPECT_TRUE(all.count("gone") && !all["gone"]);
  // The owner's devices fetch what arrived, from where they were; every key now lies above the
  // joined device's floor, so none of the cursors it pages with falls below it.
  auto arrived = this->items("p_owner", owner_cursor);
  EXPECT_TRUE(arrived.count("new-only"));
  EXPECT_EQ(this->items("p_owner", d.sync_floor).size(), all.size());
  EXPECT_TRUE(this->items("p_new").empty());
  // The quota's running totals moved with the keys: "owner", 1 and 2 are left, 9 bytes.
  EXPECT_EQ(this->s_->cartridges.synced_bytes_of("p_owner"), 9);
  EXPECT_EQ(this->s_->cartridges.synced_bytes_of("p_new"), 0);

  ASSERT_EQ(this->s_->blocks.blocks_of("p_owner").size(), 1u);
  EXPECT_EQ(this->s_->blocks.blocks_of("p_owner")[0].person_id, "p_third");
  ASSERT_EQ(this->s_->blocks.blocks_of("p_third").size(), 1u);
  EXPECT_EQ(this->s_->blocks.blocks_of("p_third")[0].person_id, "p_owner");
}

TYPED_TEST(LinkStorageTest, ADeviceWithOtherDevicesLeavesTheirDataWithThem) {
  this->s_->sync.put_store_changes("p_new", "ck", {{"k", "1"}}, 10);
  this->s_->cartridges.create_cartridge("c_stays", "p_new", "Stays", 10);
  // A second device joins p_new first.
  this->s_->persons.device_for_key("new2", "p_unused", 1);
  Link into_new;
  into_new.id = "l_into_new";
  into_new.person_id = "p_new";
  into_new.code = "X";
  into_new.secret_hash = "Y";
  into_new.expires_at = 5'000;
  this->s_->links.create_link(into_new);
  ASSERT_TRUE(
      this->s_->links.claim_link("l_into_new", "new2", "", DeviceRole::kDevice, "w", 9'000, 50));
  ASSERT_TRUE(this->s_->links.approve_link("l_into_new", 60));
  ASSERT_EQ(this->s_->persons.devices_of("p_new").size(), 2u);

  this->make("l_first");
  ASSERT_TRUE(
      this->s_->links.claim_link("l_first", "new", "", DeviceRole::kDevice, "w", 9'000, 100));
  ASSERT_TRUE(this->s_->links.approve_link("l_first", 200));
  EXPECT_EQ(this->s_->persons.find_device("new")->person_id, "p_owner");
  EXPECT_EQ(this->s_->cartridges.find_cartridge("c_stays")->person_id, "p_new");
  EXPECT_EQ(this->items("p_new").size(), 1u);
  EXPECT_TRUE(this->s_->persons.find_person("p_new"));
}

TYPED_TEST(LinkStorageTest, PagesFollowTheSequence) {
  std::vector<StoreChange> changes;
  for (int i = 0; i < 25; ++i) changes.push_back({"k" + std::to_string(i), std::to_string(i)});
  int64_t last = this->s_->sync.put_store_changes("p_owner", "ck", changes, 1);
  StorePage p1 = this->s_->sync.store_page("p_owner", "ck", 0, 10);
  EXPECT_EQ(p1.items.size(), 10u);
  EXPECT_TRUE(p1.more);
  EXPECT_EQ(p1.cursor, p1.items.back().seq);
  StorePage p3 = this->s_->sync.store_page(
      "p_owner", "ck", this->s_->sync.store_page("p_owner", "ck", p1.cursor, 10).cursor, 10);
  EXPECT_EQ(p3.items.size(), 5u);
  EXPECT_FALSE(p3.more);
  EXPECT_EQ(p3.cursor, last);
  // Changing a key moves it to the end of the sequence; it appears once.
  this->s_->sync.put_store_changes("p_owner", "ck", {{"k0", "\"again\""}}, 2);
  StorePage after = this->s_->sync.store_page("p_owner", "ck", p3.cursor, 10);
  ASSERT_EQ(after.items.size(), 1u);
  EXPECT_EQ(after.items[0].key, "k0");
  EXPECT_EQ(this->s_->sync.store_page("p_owner", "ck", 0, 100).items.size(), 25u);

  // A page ends once its bytes pass the bound, yet holds at least one key however large.
  StorePage by_bytes = this->s_->sync.store_page("p_owner", "ck", 0, 100, 5);  // "k1"+"1", "k2"+"2"
  EXPECT_EQ(by_bytes.items.size(), 2u);
  EXPECT_TRUE(by_bytes.more);
  EXPECT_EQ(by_bytes.cursor, by_bytes.items.back().seq);
  StorePage one = this->s_->sync.store_page("p_owner", "ck", 0, 100, 0);
  EXPECT_EQ(one.items.size(), 1u);
  EXPECT_TRUE(one.more);
}

}  // namespace
}  // namespace qb
