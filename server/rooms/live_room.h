// The insides of RoomHub's live rooms, shared by the hub and its relay (rooms/room_relay.h).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/websocket.h"
#include "rooms/remote_presence.h"
#include "rooms/room_frames.h"
#include "rooms/room_hub.h"

namespace qb {

struct RoomHub::Connection {
  std::string room_id;
  std::string person_id;
  std::string device_key;
  std::string name;
  std::shared_ptr<WebSocketConnection> ws;
  // Its authority ended: set before the close, so nothing it sends after counts.
  std::atomic<bool> revoked{false};

  // A connection's requests take effect, and are answered, in the order it sent them: a
  // request that arrives while a write of the same connection is being stored waits for it.
  // Writes themselves go straight to the writer, whose queue keeps their order.
  struct Step {
    RoomRequest request;
    bool write = false;
  };
  std::mutex order;        // guards steps and draining
  std::deque<Step> steps;  // the front is the oldest write not yet stored
  bool draining = false;   // requests that waited are being run

  // Keys whose hello held a version the room's changes had not reached yet (stored, its
  // change still to come): key → that version. Changes up to it are not sent here, as they
  // would take the connection back. Guarded by the room's mutex; it empties as they pass.
  std::unordered_map<std::string, int64_t> hello_ahead;
};

struct RoomHub::LiveRoom {
  std::mutex mutex;  // guards everything here
  std::vector<std::shared_ptr<Connection>> conns;
  bool ended = false;        // it stopped being live: nobody joins this instance any more
  bool gone = false;         // no longer in rooms_: a newer instance serves the room
  nlohmann::json shown;      // the people the connections were last told of
  nlohmann::json published;  // the people here the other instances were last told of
  std::unordered_map<std::string, int64_t> sent_v;  // key → newest version sent
};

// Who is present here: each person once, in the order they came, with their sockets.
std::vector<RemotePresence::Person> people_here(
    const std::vector<std::shared_ptr<RoomHub::Connection>>& conns);

}  // namespace qb
