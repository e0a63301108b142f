// Tells a person's devices at once that the person's synced data changed, so a device with a
// cartridge open fetches the change now instead of at its next poll. Each of the person's
// devices may hold a socket ("/v1/sync/ws"); after a store write the service sends the
// person's other sockets one small frame:
//
//   {"ev": "store", "cart": "<cartridge key>", "cursor": <the write's sync cursor>}
//
// and after the person was let into a room they waited for, or turned away, all their sockets:
//
//   {"ev": "rooms"}
//
// so a page that shows the person's rooms reads them again ("You're in"). A hint carries no
// data: the device fetches through the ordinary signed route, so a hint that is lost (a socket
// down, a slow reader dropped) only delays a change to the next poll.
// The socket is the service's to talk on; a client frame closes it (1008).
//
// With several instances of the service, hints go through the EventBus to the sockets held by the
// others; when some of those messages may have been lost, every socket here is closed with 1013,
// and its device reconnects and fetches everything it missed.
//
// Thread-safe. A socket belongs to the person its device had when it opened: a device that
// moves to another person, is removed, or whose person is erased (see AuthorityEnds, on any
// instance) has its sockets closed, and reconnects (or is refused) as what it is now.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cluster/authority_ends.h"
#include "cluster/event_bus.h"
#include "net/websocket.h"
#include "storage/person_store.h"

namespace qb {

class SyncHints {
 public:
  // `max_sockets_per_person`: sockets one person may hold open at once; one more is closed
  // with 1013 as soon as it opens.
  // `bus` reaches the other instances; it must be stopped before this goes. The sockets
  // listen to `ends` for devices and persons that ended.
  SyncHints(PersonStore& persons, size_t max_sockets_per_person, AuthorityEnds& ends,
            EventBus& bus = local_bus());
  ~SyncHints();

  // The peer for an accepted socket of a person's own device.
  std::shared_ptr<WebSocketPeer> make_peer(const Device& device);

  // The person's data of cartridge `cart` changed up to `cursor`, written by `from_device`
  // (whose own sockets hear nothing: it knows).
  void changed(const std::string& person_id, const std::string& cart,
               const std::string& from_device, int64_t cursor);

  // The person's rooms changed (let in, turned away): every socket of theirs hears it.
  void rooms_changed(const std::string& person_id);

  // Open sockets across all persons, for tests and metrics.
  size_t connection_count();

  struct Listener;

 private:
  class Peer;
  friend class Peer;

  // What changed() and the ends do for the sockets of this instance.
  // Sends `hint` to the person's sockets here but those of `from_device`.
  void hint_here(const std::string& person_id, const std::string& from_device,
                 const nlohmann::json& hint);
  // Only the sockets of the device opened for a person it no longer belongs to (a message
  // from another instance may come after the device's new socket opened here).
  void close_device_here(const std::string& device_key);
  void close_person_here(const std::string& person_id);
  void on_bus_message(const nlohmann::json& message);
  void close_all_here();

  void attach(const std::shared_ptr<Listener>& l);
  void detach(const std::shared_ptr<Listener>& l);

  PersonStore& person_store_;
  const size_t max_per_person_;
  EventBus& bus_;
  std::mutex mutex_;  // guards persons_
  std::unordered_map<std::string, std::vector<std::shared_ptr<Listener>>> persons_;
};

}  // namespace qb
