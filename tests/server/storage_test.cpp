// The storage conformance suite: every backend keeps what the contract of each role says, survives
// a restart and a kill -9 with every acknowledged write, and shares one sync sequence between
// instances writing at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "storage_backends.h"

namespace qb {
namespace {

template <typename Backend>
class StorageTest : public testing::StorageCase<Backend> {};
// Every TYPED_TEST below runs once per type in StorageBackends, and BackendNames labels each run
// "Sqlite" or "Postgres".
TYPED_TEST_SUITE(StorageTest, testing::StorageBackends, testing::BackendNames);

// The first use of a key creates both the device and person p_one.
TYPED_TEST(StorageTest, PersonsAndDevicesSurviveReopening) {
  Device d = this->s_->persons.device_for_key("ed25519:aaa", "p_one", 1000);
  EXPECT_EQ(d.person_id, "p_one");
  EXPECT_EQ(d.role, DeviceRole::kDevice);
  // The same key again finds the same device; the offered new person id is not used.
  EXPECT_EQ(this->s_->persons.device_for_key("ed25519:aaa", "p_two", 2000).person_id, "p_one");
  EXPECT_FALSE(this->s_->persons.find_person("p_two"));
  this->s_->persons.set_display_name("p_one", "Ana");
  this->s_->persons.set_plan("p_one", Plan::kLive, PlanStatus::kGrace, 5000);
  this->s_->persons.touch_device("ed25519:aaa", 3000);
  // A device is named once; the name it has stays.
  EXPECT_TRUE(this->s_->persons.name_unnamed_device("ed25519:aaa", "Linux PC"));
  EXPECT_FALSE(this->s_->persons.name_unnamed_device("ed25519:aaa", "Other"));
  EXPECT_FALSE(this->s_->persons.name_unnamed_device("ed25519:nobody", "Other"));

  // reopen() discards the roles and the store, then opens a new store on the same data, so
  // everything read below must have been persisted.
  this->reopen();
  auto person = this->s_->persons.find_person("p_one");
  ASSERT_TRUE(person);
  EXPECT_EQ(person->display_name, "Ana");
  EXPECT_EQ(person->plan, Plan::kLive);
  EXPECT_EQ(person->plan_status, PlanStatus::kGrace);
  EXPECT_EQ(person->grace_until, 5000);
  auto devices = this->s_->persons.devices_of("p_one");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].last_seen_at, 3000);
  EXPECT_EQ(devices[0].name, "Linux PC");

  // Removal succeeds only once. The device stays findable, flagged removed, but devices_of no
  // longer lists it.
  EXPECT_TRUE(this->s_->persons.remove_device("ed25519:aaa", 4000));
  EXPECT_FALSE(this->s_->persons.remove_device("ed25519:aaa", 4000));
  EXPECT_TRUE(this->s_->persons.devices_of("p_one").empty());
  EXPECT_TRUE(this->s_->persons.find_device("ed25519:aaa")->removed);
}

TYPED_TEST(StorageTest, VersionsCopiesAndRemoval) {
  this->s_->persons.device_for_key("k1", "p_a", 1);
  this->s_->persons.device_for_key("k2", "p_b", 1);
  Cartridge c = this->s_->cartridges.create_cartridge("c_one", "p_a", "Notes", 100);
  EXPECT_EQ(c.version, 0);
  // add_version returns the new version number. The cartridge takes its size and icon flag from
  // the latest version, so after version 2 it has size 20 and an icon.
  EXPECT_EQ(this->s_->cartridges.add_version("c_one", 10, {{"index.html", "v1"}}, false, 200), 1);
  EXPECT_EQ(this->s_->cartridges.add_version(
                "c_one", 20, {{"index.html", "v2"}, {"icon.svg", "<svg/>"}}, true, 300),
            2);
  c = *this->s_->cartridges.find_cartridge("c_one");
  EXPECT_EQ(c.version, 2);
  EXPECT_EQ(c.size_bytes, 20);
  EXPECT_TRUE(c.has_icon);
  EXPECT_EQ(this->s_->cartridges.package_file("c_one", 1, "index.html"), "v1");
  EXPECT_EQ(this->s_->cartridges.package_file("c_one", 2, "index.html"), "v2");
  // icon.svg exists only in version 2.
  EXPECT_FALSE(this->s_->cartridges.package_file("c_one", 1, "icon.svg"));

  // The copy starts again at version 1, holding the original's current files (v2) and its size.
  Cartridge copy = this->s_->cartridges.copy_cartridge("c_one", "c_two", "p_b", 400);
  EXPECT_EQ(copy.person_id, "p_b");
  EXPECT_EQ(copy.copied_from, "c_one");
  EXPECT_EQ(copy.version, 1);
  EXPECT_EQ(copy.size_bytes, 20);
  EXPECT_EQ(this->s_->cartridges.package_file("c_two", 1, "index.html"), "v2");

  this->s_->cartridges.mark_used("c_one", 999);
  ASSERT_EQ(this->s_->cartridges.cartridges_of("p_a").size(), 1u);
  EXPECT_EQ(this->s_->cartridges.cartridges_of("p_a")[0].last_used_at, 999);

  // Removing the original leaves the copy and its files alone.
  EXPECT_TRUE(this->s_->cartridges.delete_cartridge("c_one"));
  EXPECT_FALSE(this->s_->cartridges.delete_cartridge("c_one"));
  this->reopen();
  EXPECT_FALSE(this->s_->cartridges.find_cartridge("c_one"));
  EXPECT_FALSE(this->s_->cartridges.package_file("c_one", 2, "index.html"));
  EXPECT_EQ(this->s_->cartridges.package_file("c_two", 1, "index.html"), "v2");
}

TYPED_TEST(StorageTest, NoncesAndBlocksAndSecrets) {
  // Nonces are claimed per key, so "n1" is refused a second time for "k" but accepted for "k2".
  EXPECT_TRUE(this->s_->nonces.claim_nonce("k", "n1", 10'000, 1'000));
  EXPECT_FALSE(this->s_->nonces.claim_nonce("k", "n1", 10'000, 2'000));
  EXPECT_TRUE(this->s_->nonces.claim_nonce("k2", "n1", 10'000, 2'000));
  // Once its record has expired a nonce may come again (its time is then outside the window).
  EXPECT_TRUE(this->s_->nonces.claim_nonce("k", "n1", 30'000, 10'001));

  this->s_->persons.device_for_key("k1", "p_a", 1);
  this->s_->persons.device_for_key("k2", "p_b", 1);
  this->s_->persons.set_display_name("p_b", "Bo");
  // A block is one-directional: p_a lists p_b with p_b's current display name, and p_b lists
  // nobody.
  this->s_->blocks.add_block("p_a", "p_b", 5);
  this->s_->blocks.add_block("p_a", "p_b", 6);  // twice is once
  ASSERT_EQ(this->s_->blocks.blocks_of("p_a").size(), 1u);
  EXPECT_EQ(this->s_->blocks.blocks_of("p_a")[0].display_name, "Bo");
  EXPECT_TRUE(this->s_->blocks.blocks_of("p_b").empty());
  this->s_->blocks.remove_block("p_a", "p_b");
  EXPECT_TRUE(this->s_->blocks.blocks_of("p_a").empty());

  // The secret is 32 bytes, stays the same across a restart, and differs for each name.
  std::string secret = this->s_->secrets.service_secret("file_paths");
  EXPECT_EQ(secret.size(), 32u);
  this->reopen();
  EXPECT_EQ(this->s_->secrets.service_secret("file_paths"), secret);
  EXPECT_NE(this->s_->secrets.service_secret("other"), secret);
}

TYPED_TEST(StorageTest, CartridgesUnusedLongEnoughLeave) {
  this->s_->persons.device_for_key("k1", "p_a", 1);
  this->s_->cartridges.create_cartridge("c_old", "p_a", "Old", 100);
  this->s_->cartridges.create_cartridge("c_used", "p_a", "Used", 100);
  this->s_->cartridges.add_version("c_old", 1, {{"index.html", "x"}}, false, 100);
  this->s_->cartridges.mark_used("c_used", 5'000);
  // c_old has no use after its creation at 100 and is removed along with its files. c_used, used
  // at 5'000, stays, so a second run removes nothing.
  EXPECT_EQ(this->s_->cartridges.delete_idle_cartridges(1'000), 1);
  EXPECT_FALSE(this->s_->cartridges.find_cartridge("c_old"));
  EXPECT_FALSE(this->s_->cartridges.package_file("c_old", 1, "index.html"));
  EXPECT_TRUE(this->s_->cartridges.find_cartridge("c_used"));
  EXPECT_EQ(this->s_->cartridges.delete_idle_cartridges(1'000), 0);
}

TYPED_TEST(StorageTest, EditsDraftsAndTheirRemoval) {
  this->s_->persons.device_for_key("k1", "p_a", 1);
  this->s_->cartridges.create_cartridge("c_one", "p_a", "Notes", 100);
  this->s_->cartridges.add_version("c_one", 1, {{"index.html", "v1"}}, false, 100);
  // The fields are id, cartridge, person, request, brain, base version 1 and status.
  Edit e{"e_1", "c_one", "p_a", "Bigger", EditBrain::kAi, 1, EditStatus::kQueued};
  e.created_at = e.updated_at = 200;
  ASSERT_TRUE(this->s_->edits.create_edit(e));
  Edit second = e;
  second.id = "e_2";
  // While e_1 is running, a second edit on the same cartridge is refused.
  EXPECT_FALSE(this->s_->edits.create_edit(second)) << "one running edit per cartridge";
  EXPECT_EQ(this->s_->edits.running_edits("p_a", EditBrain::kAi), 1);

  EXPECT_FALSE(this->s_->edits.finish_edit("e_1", "x", 1, {{"index.html", "v2"}}, false, true, 300))
      << "not taken yet";
  auto taken = this->s_->edits.take_ai_edit(300);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, EditStatus::kWorking);
  EXPECT_FALSE(this->s_->edits.take_ai_edit(300));
  // The edit was kWorking when the store closed. requeue_ai_edits returns it to the queue, which
  // is why it can be taken again at 400.
  this->reopen();  // a restart puts a working AI edit back in the queue
  this->s_->edits.requeue_ai_edits(350);
  ASSERT_TRUE(this->s_->edits.take_ai_edit(400));
  EXPECT_TRUE(this->s_->edits.add_edit_step("e_1", "Reading", 2, 400));
  // finish_edit returns the draft's version number. The cartridge stays at version 1 until the
  // draft is kept, and the person's AI change count goes up by one.
  EXPECT_EQ(this->s_->edits.finish_edit("e_1", "Bigger buttons", 2, {{"index.html", "v2"}}, false,
                                        true, 500),
            2);
  EXPECT_EQ(this->s_->cartridges.find_cartridge("c_one")->version, 1);
  EXPECT_EQ(this->s_->cartridges.find_version("c_one", 2)->state, VersionState::kDraft);
  EXPECT_EQ(this->s_->persons.find_person("p_a")->ai_changes_used, 1);
  EXPECT_FALSE(this->s_->cartridges.restore_version("c_one", 2)) << "a draft isn't published";

  // e_2 can be created now because e_1 is kDraftReady, which is no longer running.
  ASSERT_TRUE(this->s_->edits.create_edit(second));
  EXPECT_TRUE(this->s_->edits.stop_edit("e_2", 600));
  EXPECT_FALSE(this->s_->edits.take_ai_edit(600)) << "a stopped edit isn't taken";
  // Keeping publishes the draft once and marks its edit kKept; a second keep is refused.
  EXPECT_TRUE(this->s_->cartridges.keep_draft("c_one", 2, 700));
  EXPECT_FALSE(this->s_->cartridges.keep_draft("c_one", 2, 700));
  EXPECT_EQ(this->s_->cartridges.find_cartridge("c_one")->version, 2);
  EXPECT_EQ(this->s_->edits.find_edit("e_1")->status, EditStatus::kKept);

  // Deleting a cartridge removes its edits, and deleting a person removes theirs.
  EXPECT_TRUE(this->s_->cartridges.delete_cartridge("c_one"));
  EXPECT_FALSE(this->s_->edits.find_edit("e_1"));
  this->s_->cartridges.create_cartridge("c_two", "p_a", "Dice", 800);
  Edit third = e;
  third.id = "e_3";
  third.cartridge_id = "c_two";
  ASSERT_TRUE(this->s_->edits.create_edit(third));
  this->s_->persons.delete_person("p_a");
  EXPECT_FALSE(this->s_->edits.find_edit("e_3"));
}

// Drafts asked one over another: settling the last settles the ones it replaced, and a
// discarded version's files leave (what the person's Studio holds goes down with them).
TYPED_TEST(StorageTest, SettlingADraftSettlesTheOlderOnesAndFreesTheirFiles) {
  auto& s = *this->s_;
  s.persons.device_for_key("k1", "p_a", 1);
  s.cartridges.create_cartridge("c_one", "p_a", "Notes", 100);
  s.cartridges.add_version("c_one", 1, {{"index.html", "v1"}}, false, 100);
  // Each call creates, takes and finishes an AI edit on base version 1. The optional result is
  // dereferenced, so a refused finish would be undefined rather than reported.
  auto draft = [&](const std::string& id, const std::string& body) {
    Edit e{id, "c_one", "p_a", "Change it", EditBrain::kAi, 1, EditStatus::kQueued};
    EXPECT_TRUE(s.edits.create_edit(e));
    EXPECT_TRUE(s.edits.take_ai_edit(200));
    return *s.edits.finish_edit(id, "x", 1, {{"index.html", body}}, false, false, 300);
  };
  // The second draft replaces the first: versions 2 and 3 both exist, but only e_2's draft is
  // waiting.
  EXPECT_EQ(draft("e_1", "draft two"), 2);
  EXPECT_EQ(draft("e_2", "draft three!"), 3);
  StudioUsage usage = s.edits.studio_usage_of("p_a");
  EXPECT_EQ(usage.edits, 1) << "only the ready draft waits; the replaced one is out of sight";
  // 9 and 12 are the lengths of "draft two" and "draft three!". The replaced draft's bytes still
  // count until it is settled.
  EXPECT_EQ(usage.draft_bytes, 9 + 12);

  // Discarding version 3 also discards version 2, which it replaced, along with both sets of
  // files. Version 1's "v1" remains, which accounts for the 2 stored bytes.
  EXPECT_TRUE(s.cartridges.discard_draft("c_one", 3, 400));
  EXPECT_EQ(s.cartridges.find_version("c_one", 2)->state, VersionState::kDiscarded);
  EXPECT_FALSE(s.cartridges.package_file("c_one", 2, "index.html"));
  EXPECT_FALSE(s.cartridges.package_file("c_one", 3, "index.html"));
  EXPECT_EQ(s.cartridges.package_file("c_one", 1, "index.html"), "v1");
  usage = s.edits.studio_usage_of("p_a");
  EXPECT_EQ(usage.edits, 0);
  EXPECT_EQ(usage.draft_bytes, 0);
  EXPECT_EQ(s.cartridges.stored_bytes_of("p_a"), 2);
}

// Each distinct file body is kept once, however many versions and copies hold it, counts in
// full for everyone who holds it, and leaves with the last of them, however they go.
TYPED_TEST(StorageTest, FileBodiesAreSharedAndLeaveWithTheirLastHolder) {
  auto& s = *this->s_;
  const std::string big(200'000, 'x');
  s.persons.device_for_key("k_owner", "p_owner", 1);
  s.cartridges.create_cartridge("c_orig", "p_owner", "Big", 10);
  s.cartridges.add_version("c_orig", 1, {{"index.html", big}, {"app.js", "one"}}, false, 20);
  // Both versions share the 200'000-byte body, while "one" and "two" differ, giving three distinct
  // bodies. The copies take the current version (big and "two") and add none.
  s.cartridges.add_version("c_orig", 1, {{"index.html", big}, {"app.js", "two"}}, false, 30);
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    s.persons.device_for_key("k_" + n, "p_" + n, 40);
    s.cartridges.copy_cartridge("c_orig", "c_copy_" + n, "p_" + n, 50);
  }
  EXPECT_EQ(this->backend_.count_rows("file_bodies"), 3);
  // Bodies are shared in storage but charged in full: p_1 holds 200'003 bytes, and the owner holds
  // two versions of 200'003 each.
  EXPECT_EQ(s.cartridges.stored_bytes_of("p_1"), static_cast<int64_t>(big.size() + 3));
  EXPECT_EQ(s.cartridges.stored_bytes_of("p_owner"), static_cast<int64_t>(2 * (big.size() + 3)));

  EXPECT_TRUE(s.cartridges.delete_cartridge("c_orig"));
  // Only version 1 of the original held "one". big and "two" survive in the copies.
  EXPECT_EQ(this->backend_.count_rows("file_bodies"), 2) << "\"one\" was the original's alone";
  EXPECT_EQ(s.cartridges.package_file("c_copy_2", 1, "index.html"), big);
  s.persons.delete_person("p_0");
  s.persons.delete_person("p_1");
  // c_copy_2 still holds both remaining bodies after p_0 and p_1 are gone.
  EXPECT_EQ(this->backend_.count_rows("file_bodies"), 2);
  // c_copy_2 was created at 50 and never marked used, so the idle sweep removes it and the last
  // two bodies go with it.
  EXPECT_EQ(s.cartridges.delete_idle_cartridges(1'000), 1);
  EXPECT_EQ(this->backend_.count_rows("file_bodies"), 0);
}

// The quota reads a running total of the synced bytes: after every kind of write it must equal
// what the stored keys hold, on this instance, another one and after a restart.
TYPED_TEST(StorageTest, SyncedBytesFollowEveryWriteOfTheKeys) {
  // held adds up the value and merge lengths of every key p_a has in both cartridges, read back
  // from cursor 0 in a single page of up to 1000.
  auto held = [this](const std::string& person) {
    int64_t bytes = 0;
    for (const char* cart : {"ck", "other"}) {
      for (const auto& i : this->s_->sync.store_page(person, cart, 0, 1000).items)
        bytes += static_cast<int64_t>(i.value.value_or("").size() + i.merge.value_or("").size());
    }
    return bytes;
  };
  this->s_->persons.device_for_key("k_a", "p_a", 1);
  this->s_->persons.device_for_key("k_b", "p_b", 1);
  // "\"b's\"" is 5 bytes, which is p_b's expected total below and must not change when p_a writes.
  this->s_->sync.put_store_changes("p_b", "ck", {{"x", "\"b's\""}}, 1);
  const std::string stamped = R"({"live":{"r1":5,"r2":6},"gone":{}})";
  const struct {
    const char* what;
    const char* cart;
    std::vector<StoreChange> changes;
  } steps[] = {
      {"new keys", "ck", {{"a", "\"one\""}, {"b", "[1,2,3]"}, {"c", "true"}}},
      {"another cartridge", "other", {{"a", "\"elsewhere\""}}},
      {"longer and shorter values", "ck", {{"a", "\"a longer text\""}, {"b", "0"}}},
      {"a stamped collection", "ck", {{"list", R"([{"id":"r1"},{"id":"r2"}])", stamped}}},
      {"merged with the stored one", "ck", {{"list", R"([{"id":"r3"}])", R"({"live":{"r3":7}})"}}},
      {"removals", "ck", {{"c", std::nullopt}, {"never-there", std::nullopt}}},
  };
  int64_t at = 10;
  for (const auto& step : steps) {
    this->s_->sync.put_store_changes("p_a", step.cart, step.changes, at++);
    // p_a owns no cartridge, so its stored bytes must equal its synced bytes after every step.
    EXPECT_EQ(this->s_->cartridges.synced_bytes_of("p_a"), held("p_a")) << step.what;
    EXPECT_EQ(this->s_->cartridges.stored_bytes_of("p_a"), held("p_a")) << step.what;
  }
  EXPECT_GT(held("p_a"), 0);
  EXPECT_EQ(this->s_->cartridges.synced_bytes_of("p_b"), 5);

  // A second instance on the same data reads the same total, and so does a restarted one.
  auto second = this->backend_.open();
  EXPECT_EQ(second->stores().cartridges.synced_bytes_of("p_a"), held("p_a"));
  second.reset();
  this->reopen();
  EXPECT_EQ(this->s_->cartridges.synced_bytes_of("p_a"), held("p_a"));

  this->s_->persons.delete_person("p_a");
  EXPECT_EQ(this->s_->cartridges.synced_bytes_of("p_a"), 0);
  EXPECT_EQ(this->s_->cartridges.synced_bytes_of("p_b"), 5);
  // With p_a deleted, no column of any table may still contain the id "p_a".
  EXPECT_TRUE(this->backend_.columns_holding("p_a").empty());
}

// Every key of the person's cartridge "ck" from the start, with its number.
std::map<std::string, int64_t> all_keys(const Stores& s, const std::string& person) {
  std::map<std::string, int64_t> out;
  int64_t cursor = 0;
  for (bool more = true; more;) {
    StorePage page = s.sync.store_page(person, "ck", cursor, 100);
    for (const auto& item : page.items) out[item.key] = item.seq;
    more = page.more;
    cursor = page.cursor;
  }
  return out;
}

// Two instances write to one person's keys at once while a device pages through them on one
// of them: every write gets a number of its own, each writer's rise, and the device following
// its cursor misses none (a cursor must never pass a number another instance hasn't committed
// yet). A restart then finds every acknowledged write.
TYPED_TEST(StorageTest, TwoWritersShareOneSequenceAndLoseNoAcknowledgedWrite) {
  std::unique_ptr<StoreBackend> second;
  ASSERT_NO_THROW(second = this->backend_.open());
  constexpr int kWrites = 150;
  std::map<std::string, int64_t> acknowledged[2];
  auto writer = [&](const Stores& s, int w) {
    try {
      for (int i = 0; i < kWrites; ++i) {
        std::string key = "w" + std::to_string(w) + "-" + std::to_string(i);
        // put_store_changes returns the sequence number given to the write, and only a returned
        // number counts as acknowledged.
        acknowledged[w][key] =
            s.sync.put_store_changes("p_one", "ck", {{key, std::to_string(i)}}, i);
      }
    } catch (const StorageError& e) {
      ADD_FAILURE() << "writer " << w << ": " << e.what();
    }
  };
  // This counts the writers still running; each writer thread decrements it when it finishes.
  std::atomic<int> writing{2};
  std::map<std::string, int64_t> seen;
  std::thread reader([&] {
    try {
      int64_t cursor = 0;
      for (bool last = false; !last;) {
        // The flag is read before the pass, so one full pass always starts after both writers are
        // done and picks up writes committed during the previous pass.
        last = writing == 0;  // one more pass after both finished
        for (bool more = true; more;) {
          // The small page size of 7 forces many pages while writes are still landing.
          StorePage page = this->s_->sync.store_page("p_one", "ck", cursor, 7);
          for (const auto& item : page.items) seen[item.key] = item.seq;
          more = page.more;
          cursor = page.cursor;
        }
      }
    } catch (const StorageError& e) {
      ADD_FAILURE() << "reader: " << e.what();
    }
  });
  std::thread first_writer([&] {
    writer(*this->s_, 0);
    --writing;
  });
  std::thread second_writer([&] {
    writer(second->stores(), 1);
    --writing;
  });
  first_writer.join();
  second_writer.join();
  reader.join();

  std::vector<int64_t> numbers;
  for (int w = 0; w < 2; ++w) {
    ASSERT_EQ(acknowledged[w].size(), size_t(kWrites));
    int64_t previous = 0;
    for (int i = 0; i < kWrites; ++i) {
      int64_t n = acknowledged[w].at("w" + std::to_string(w) + "-" + std::to_string(i));
      EXPECT_GT(n, previous) << "one writer's numbers rise";
      previous = n;
      numbers.push_back(n);
    }
  }
  // After sorting, any adjacent duplicate means two writes received the same number.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end())
      << "a number was given twice";

  // The writers' keys differ by prefix ("w0-", "w1-"), so the union holds all 300.
  std::map<std::string, int64_t> expected = acknowledged[0];
  expected.insert(acknowledged[1].begin(), acknowledged[1].end());
  EXPECT_EQ(seen, expected) << "the paging device missed or misnumbered a write";
  // The second instance is closed before reopen() so the restart sees the data alone.
  second.reset();
  this->reopen();
  EXPECT_EQ(all_keys(*this->s_, "p_one"), expected);
}

// A writer process killed with -9 at an arbitrary moment: every write it acknowledged (through
// a pipe, after the call returned) is there when the store is opened again.
TYPED_TEST(StorageTest, WritesAcknowledgedBeforeAKillAreAllThere) {
  // The parent's roles are released before fork; the child opens a store of its own.
  this->s_.reset();
  int acks[2];
  ASSERT_EQ(pipe(acks), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports (index, sequence) only after put_store_changes has returned. It stops when
  // the pipe fails, and _exit keeps it from running the test's teardown.
  if (child == 0) {
    ::close(acks[0]);
    try {
      auto s = this->backend_.open();
      for (int64_t i = 0;; ++i) {
        int64_t ack[2] = {i, s->stores().sync.put_store_changes(
                                 "p_one", "ck", {{"k" + std::to_string(i), "1"}}, i)};
        if (::write(acks[1], ack, sizeof ack) != sizeof ack) break;
      }
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(acks[1]);
  std::map<std::string, int64_t> acknowledged;
  int64_t ack[2];
  while (::read(acks[0], ack, sizeof ack) == sizeof ack) {
    acknowledged["k" + std::to_string(ack[0])] = ack[1];
    // The kill comes at the 300th acknowledgement. Acks already in the pipe are still read, so
    // more than 300 may be recorded. The read ends once the child's write end closes.
    if (acknowledged.size() == 300) ::kill(child, SIGKILL);
  }
  ::close(acks[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Had the child exited by itself, WIFSIGNALED would be false and the test would not be testing a
  // kill.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped before it was killed";
  ASSERT_GE(acknowledged.size(), 300u);

  this->reopen();
  auto stored = all_keys(*this->s_, "p_one");
  // Each acknowledged key must be present after the restart, with the same sequence number the
  // child was given.
  for (const auto& [key, seq] : acknowledged) {
    auto found = stored.find(key);
    ASSERT_NE(found, stored.end()) << key << " was acknowledged and is gone";
    EXPECT_EQ(found->second, seq);
  }
}

}  // namespace
}  // namespace qb
