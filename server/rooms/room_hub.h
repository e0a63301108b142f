// The live rooms in memory: per room, the open connections of its members. It greets a new
// connection with the room's whole data ("hello"), answers each request ({rid, ok, result} or
// {rid, ok: false, error}), stores a write durably before it acknowledges or broadcasts it
// ("change"), tells who comes and goes ("presence") and passes notifications on ("notify").
//
// Thread-safe. Within one room, writes are stored and broadcast under the room's lock, so
// every connection sees a key's versions in rising order; sending only queues (bounded per
// connection, see net/websocket.h), so a slow member never holds the lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "net/websocket.h"
#include "rooms/room_limits.h"
#include "storage/storage.h"

namespace qb {

class RoomHub {
 public:
  RoomHub(Storage& storage, const RoomLimits& limits);
  ~RoomHub();

  // The peer for one accepted socket of `person_id` (a member who was let in) to the room.
  std::shared_ptr<WebSocketPeer> make_peer(const std::string& room_id, const std::string& person_id);

  // Closes every connection of the room with 4001 (it is no longer served live).
  void end_room(const std::string& room_id);
  // Closes the person's connections to the room with 4001 (they left it).
  void end_person(const std::string& room_id, const std::string& person_id);
  // Sends a notification to every open connection of the room's members, leaving out those
  // who blocked `from` (when given).
  void notify_room(const std::string& room_id, const std::string& title, const std::string& body,
                   const std::string& from = "");

  // Open connections across all rooms, for tests and metrics.
  size_t connection_count();

  struct Connection;
  struct LiveRoom;

 private:
  class Peer;
  friend class Peer;

  void attach(const std::shared_ptr<Connection>& c);
  void detach(const std::shared_ptr<Connection>& c);
  void handle(const std::shared_ptr<Connection>& c, std::string text);
  std::shared_ptr<LiveRoom> room(const std::string& room_id, bool create);

  Storage& storage_;
  const RoomLimits& limits_;
  std::mutex mutex_;  // guards rooms_
  std::unordered_map<std::string, std::shared_ptr<LiveRoom>> rooms_;
};

}  // namespace qb
