// A room connection whose authority ended in storage before anyone told the hub (the end was
// stored by another instance, its message still on the bus): its next request is refused and
// the connection closed, nothing stored. And an end the hub hears late closes only what
// storage no longer lets in.
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "cluster/authority_ends.h"
#include "fake_socket.h"
#include "rooms/room_hub.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb {
namespace {

using testing::FakeSocket;

class RoomHubAuthorityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  // A room `r_<n>` of owner `o<n>` with guest `g<n>` let in, each a device of their own.
  std::string room(int n) {
    std::string id = "r_" + std::to_string(n);
    storage_.persons.device_for_key(owner(n), "p_" + owner(n), 1);
    storage_.persons.device_for_key(guest(n), "p_" + guest(n), 1);
    Room r;
    r.id = id;
    r.cartridge_id = "c_" + std::to_string(n);
    r.owner_id = "p_" + owner(n);
    r.name = "Groceries";
    storage_.rooms.create_room(r);
    storage_.rooms.join_room(id, "p_" + guest(n), MemberStatus::kMember, 2);
    return id;
  }
  static std::string owner(int n) { return "o" + std::to_string(n); }
  static std::string guest(int n) { return "g" + std::to_string(n); }

  // Opens a socket of the device to the room as the connection layer would.
  std::shared_ptr<FakeSocket> open(const std::string& room_id, const std::string& device_key,
                                   std::shared_ptr<WebSocketPeer>* peer_out = nullptr) {
    auto socket = std::make_shared<FakeSocket>();
    auto peer = hub_.make_peer(room_id, *storage_.persons.find_device(device_key));
    peer->on_open(socket);
    peers_.push_back(peer);
    if (peer_out) *peer_out = peer;
    return socket;
  }

  static nlohmann::json last(const FakeSocket& s) { return nlohmann::json::parse(s.sent.back()); }

  ::qb::testing::TempFolder folder_;
  SqliteStores store_{folder_.path()};
  Stores storage_ = store_.stores();
  RoomLimits limits_;
  AuthorityEnds ends_;
  RoomHub hub_{storage_.rooms, storage_.persons, storage_.blocks, limits_, ends_};
  std::vector<std::shared_ptr<WebSocketPeer>> peers_;
};

TEST_F(RoomHubAuthorityTest, ARequestAfterTheEndWasStoredIsRefusedUnheard) {
  struct Case {
    const char* name;
    std::function<void(const Stores&, int)> end;
  };
  const Case cases[] = {
      {"device removed", [](const Stores& s, int n) { s.persons.remove_device(guest(n), 5); }},
      {"person erased", [](const Stores& s, int n) { s.persons.delete_person("p_" + guest(n)); }},
      {"left the room",
       [](const Stores& s, int n) {
         s.rooms.leave_room("r_" + std::to_string(n), "p_" + guest(n));
       }},
      {"blocked the owner",
       [](const Stores& s, int n) { s.blocks.add_block("p_" + guest(n), "p_" + owner(n), 5); }},
      {"room paused",
       [](const Stores& s, int n) { s.rooms.freeze_rooms_of("p_" + owner(n), 1'000'000); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = room(++n);
    std::shared_ptr<WebSocketPeer> peer;
    auto socket = open(id, guest(n), &peer);
    auto owners = open(id, owner(n));
    peer->on_frame(R"({"rid":1,"op":"reminders"})");
    ASSERT_EQ(last(*socket)["ok"], true) << "served while it may";

    c.end(storage_, n);
    peer->on_frame(R"({"rid":2,"op":"set","key":"late","value":1})");
    EXPECT_EQ(last(*socket)["rid"], 2);
    EXPECT_EQ(last(*socket)["ok"], false);
    EXPECT_EQ(socket->closed_with, ws_close::kEnded);
    size_t sent = socket->sent.size();
    peer->on_frame(R"({"rid":3,"op":"remind","at":"2030-01-01T00:00:00Z","title":"x"})");
    EXPECT_EQ(socket->sent.size(), sent) << "nothing more is served on a closing connection";
    EXPECT_TRUE(storage_.rooms.room_items(id).empty());
    EXPECT_TRUE(storage_.rooms.room_reminders(id).empty());
    EXPECT_EQ(owners->closed_with, 0) << "the others stay until they are told";
  }
}

TEST_F(RoomHubAuthorityTest, AnEndHeardLateClosesOnlyWhatStorageNoLongerLetsIn) {
  std::string id = room(1);
  auto guests = open(id, guest(1));
  auto owners = open(id, owner(1));

  // Heard after the guest was let in again, or for a device still theirs: nothing to close.
  ends_.member_ended(id, "p_" + guest(1));
  ends_.device_ended(guest(1));
  EXPECT_EQ(guests->closed_with, 0);

  storage_.persons.remove_device(guest(1), 5);
  ends_.device_ended(guest(1));
  EXPECT_EQ(guests->closed_with, ws_close::kEnded);
  EXPECT_EQ(owners->closed_with, 0);
  // An erased person never comes back: their connections close without asking storage.
  ends_.person_ended("p_" + owner(1));
  EXPECT_EQ(owners->closed_with, ws_close::kEnded);
}

}  // namespace
}  // namespace qb
