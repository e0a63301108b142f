// Sync hints without the network: who hears a change, and the checks made when a socket opens
// after its handshake, which the HTTP tests can't time (a device removed in between).
#include <gtest/gtest.h>
#include <sodium.h>

#include "fake_socket.h"
#include "storage/sqlite/sqlite_stores.h"
#include "sync/sync_hints.h"
#include "temp_folder.h"

namespace qb {
namespace {

using testing::FakeSocket;

class SyncHintsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  // A new device of its own person, then joined to `person` when given.
  Device device(const std::string& key, const std::string& person = "") {
    storage_.persons.device_for_key(key, "p_" + key, 1);
    if (!person.empty()) join(key, person);
    return *storage_.persons.find_device(key);
  }
  // The device joins `person`, as approving a link does.
  void join(const std::string& key, const std::string& person) {
    Link l;
    l.id = "l_" + key;
    l.person_id = person;
    l.code = "CODE-" + key;
    l.secret_hash = "hash-" + key;
    l.expires_at = 5'000;
    storage_.links.create_link(l);
    EXPECT_TRUE(
        storage_.links.claim_link(l.id, key, "Phone", DeviceRole::kDevice, "w w w w", 9'000, 10));
    EXPECT_TRUE(storage_.links.approve_link(l.id, 20));
  }

  // Opens a socket for the device as the connection layer would after its handshake.
  std::shared_ptr<FakeSocket> open(const Device& device) {
    auto socket = std::make_shared<FakeSocket>();
    auto peer = hints_.make_peer(device);
    peer->on_open(socket);
    peers_.push_back(peer);
    return socket;
  }

  testing::TempFolder folder_;
  SqliteStores store_{folder_.path()};
  Stores storage_ = store_.stores();
  AuthorityEnds ends_;
  SyncHints hints_{storage_.persons, 3, ends_};
  std::vector<std::shared_ptr<WebSocketPeer>> peers_;
};

TEST_F(SyncHintsTest, OnlyThePersonsOtherDevicesHear) {
  Device laptop = device("laptop");
  Device phone = device("phone", laptop.person_id);
  Device other = device("other");
  auto on_laptop = open(laptop), on_phone = open(phone), on_other = open(other);

  hints_.changed(laptop.person_id, "builtin:notes", laptop.key, 42);
  EXPECT_TRUE(on_laptop->sent.empty());
  EXPECT_TRUE(on_other->sent.empty());
  ASSERT_EQ(on_phone->sent.size(), 1u);
  EXPECT_EQ(on_phone->sent[0], R"({"cart":"builtin:notes","cursor":42,"ev":"store"})");

  // A cartridge key that isn't valid UTF-8 still makes a frame that is.
  hints_.changed(laptop.person_id, "bad\xff", laptop.key, 43);
  EXPECT_EQ(on_phone->sent.back(), "{\"cart\":\"bad\xEF\xBF\xBD\",\"cursor\":43,\"ev\":\"store\"}");
  EXPECT_EQ(hints_.connection_count(), 3u);
}

TEST_F(SyncHintsTest, ASocketOpensOnlyForWhatItsDeviceStillIs) {
  Device laptop = device("laptop");
  Device phone = device("phone");
  // Joined another person, or removed, between its handshake and its opening: closed at once,
  // never counted, and the old person's changes never reach it.
  for (bool remove : {false, true}) {
    auto peer = hints_.make_peer(remove ? laptop : phone);
    if (remove) ASSERT_TRUE(storage_.persons.remove_device(laptop.key, 2));
    else join(phone.key, laptop.person_id);
    auto socket = std::make_shared<FakeSocket>();
    peer->on_open(socket);
    EXPECT_EQ(socket->closed_with, ws_close::kTryAgain) << (remove ? "removed" : "moved");
    hints_.changed(remove ? laptop.person_id : phone.person_id, "ck", "someone", 1);
    EXPECT_TRUE(socket->sent.empty());
    peer->on_close();
    EXPECT_EQ(hints_.connection_count(), 0u);
  }
}

TEST_F(SyncHintsTest, BoundedPerPersonAndEndedByDeviceOrPerson) {
  Device laptop = device("laptop");
  Device phone = device("phone", laptop.person_id);
  std::vector<std::shared_ptr<FakeSocket>> held = {open(laptop), open(laptop), open(phone)};
  auto fourth = open(phone);
  EXPECT_EQ(fourth->closed_with, ws_close::kTryAgain);
  EXPECT_EQ(hints_.connection_count(), 3u);

  // A frame from the client closes its socket; its place is free once it has closed.
  peers_[0]->on_frame("hello");
  EXPECT_EQ(held[0]->closed_with, ws_close::kPolicy);
  peers_[0]->on_close();
  EXPECT_EQ(hints_.connection_count(), 2u);

  // An end heard for a device storage still lets in (a late message from another instance,
  // after it reconnected) closes nothing.
  ends_.device_ended(phone.key);
  EXPECT_EQ(held[2]->closed_with, 0);
  storage_.persons.remove_device(laptop.key, 30);
  ends_.device_ended(laptop.key);
  EXPECT_EQ(held[1]->closed_with, ws_close::kTryAgain);
  EXPECT_EQ(held[2]->closed_with, 0);
  ends_.person_ended(laptop.person_id);
  EXPECT_EQ(held[2]->closed_with, ws_close::kTryAgain);
}

}  // namespace
}  // namespace qb
