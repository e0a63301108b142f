// A connection that opens while writes are stored but their changes not yet sent (the writer
// commits a group, then sends each change in turn) reads those writes in its hello: their
// changes must not follow the hello to it, or it would go back to an older version and then
// forward again. The others still get every change.
#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cluster/authority_ends.h"
#include "fake_socket.h"
#include "gate.h"
#include "rooms/room_hub.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb {
namespace {

using nlohmann::json;
using testing::FakeSocket;
using testing::Gate;
using testing::GateOpener;

// Holds the writer's thread on the first reply it sends, while the gate is shut: the writes
// committed with that one are stored, and their changes wait.
struct HeldSocket : FakeSocket {
  Gate gate;
  bool held = false;
  bool send(Frame frame) override {
    if (!held && json::parse(*frame).contains("rid")) {
      held = true;
      gate.pass();
    }
    return FakeSocket::send(std::move(frame));
  }
};

// Each change a socket got after its hello, as "key vN".
std::vector<std::string> changes(const FakeSocket& s) {
  std::vector<std::string> out;
  for (const auto& text : s.sent) {
    json m = json::parse(text);
    if (m.value("ev", "") == "change") {
      out.push_back(m["key"].get<std::string>() + " v" + std::to_string(m["v"].get<int>()));
    }
  }
  return out;
}

TEST(RoomHubHelloTest, ChangesAlreadyInAHelloDoNotFollowIt) {
  ASSERT_GE(sodium_init(), 0);
  ::qb::testing::TempFolder folder;
  SqliteStores store{folder.path()};
  Stores storage = store.stores();
  for (const char* who : {"a", "b", "c"})
    storage.persons.device_for_key(who, std::string("p_") + who, 1);
  Room r;
  r.id = "r_1";
  r.cartridge_id = "c_1";
  r.owner_id = "p_a";
  r.name = "Groceries";
  storage.rooms.create_room(r);
  for (const char* who : {"p_b", "p_c"})
    storage.rooms.join_room(r.id, who, MemberStatus::kMember, 2);
  RoomLimits limits;
  AuthorityEnds ends;
  auto hub =
      std::make_unique<RoomHub>(storage.rooms, storage.persons, storage.blocks, limits, ends);
  std::vector<std::shared_ptr<WebSocketPeer>> peers;
  auto open = [&](const char* key, std::shared_ptr<FakeSocket> socket) {
    peers.push_back(hub->make_peer(r.id, *storage.persons.find_device(key)));
    peers.back()->on_open(socket);
    return peers.back();
  };

  auto a_socket = std::make_shared<HeldSocket>();
  auto c_socket = std::make_shared<HeldSocket>();
  GateOpener open_a(a_socket->gate), open_c(c_socket->gate);
  auto a = open("a", a_socket);
  auto c = open("c", c_socket);
  // The writer stops on a's first reply; meanwhile c's write and two of a's queue up, and go
  // into the next group together.
  a->on_frame(R"({"rid":1,"op":"set","key":"first","value":1})");
  a_socket->gate.wait_held(1, "the writer at a's first reply");
  c->on_frame(R"({"rid":1,"op":"set","key":"other","value":1})");
  a->on_frame(R"({"rid":2,"op":"set","key":"k","value":"old"})");
  a->on_frame(R"({"rid":3,"op":"set","key":"k","value":"new"})");
  a_socket->gate.open();
  // The group is stored; the writer stops at c's reply, before k's changes went out.
  c_socket->gate.wait_held(1, "the writer at c's reply");
  auto b_socket = std::make_shared<FakeSocket>();
  open("b", b_socket);
  json hello = json::parse(b_socket->sent.front());
  ASSERT_EQ(hello["items"]["k"]["v"], 2) << "the hello holds the stored group";
  c_socket->gate.open();
  hub.reset();  // its writer finishes what it holds and stops

  EXPECT_EQ(changes(*b_socket), std::vector<std::string>{}) << "all of it was in the hello";
  EXPECT_EQ(changes(*a_socket), (std::vector<std::string>{"first v1", "other v1", "k v1", "k v2"}));
}

}  // namespace
}  // namespace qb
