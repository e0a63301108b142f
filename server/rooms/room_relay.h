// The rooms' side of the EventBus (see cluster/event_bus.h): what the live rooms of this
// instance tell the other instances, and what the others' messages mean here.
//
// Published: each stored change (without its value when that is too big for the bus: the
// others read it from storage), each notification of a room that has people on other
// instances, each change in who waits to be let in (for the owner's connections), each reminder set
// (every instance's scheduler looks again, so it fires whichever of them is up), and who is present
// here whenever that changed (without names when they are too long: the others read them from
// storage).
//
// Received: a change goes to the room's connections here unless they were sent a newer one
// (messages from different instances don't arrive in one order, versions do); who is present
// on another instance is kept in RemotePresence, and the connections here are told when it
// changes who is in the room; a notification goes to the connections here, and who waits to the
// owner's. An instance that
// comes up is told who is present here; what an instance that went had said is forgotten.
// After a resync (messages may have been lost) every connection here starts over from what is
// stored, with a fresh "hello" (and the owner's the count of who waits), as after a reconnect.
//
// Part of RoomHub: it works on the hub's live rooms, each under its room's lock as the hub
// does. Thread-safe; the bus calls it on its own thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cluster/event_bus.h"
#include "rooms/remote_presence.h"
#include "rooms/room_hub.h"

namespace qb {

class RoomRelay {
 public:
  // Subscribes to the bus's "room" topic.
  RoomRelay(RoomHub& hub, EventBus& bus);

  // Under the room's lock: this instance's people in the room, when they changed since they
  // were last published.
  void publish_people(RoomHub::LiveRoom& live, const std::string& room_id);
  void publish_change(const std::string& room_id, const RoomItem& item);
  // A notification for the members connected to other instances; `skip` is left out there too.
  void publish_notice(const RoomNotice& notice, const std::string& skip);
  void publish_reminder_set();
  // Who waits to be let in changed (see RoomHub::waiting_changed).
  void publish_waiting(const std::string& room_id, const std::string& owner_id,
                       const std::optional<std::string>& asked);

  // The room's people on the other instances (see RemotePresence::in).
  std::vector<RemotePresence::Person> people_elsewhere(const std::string& room_id);
  // The room ended: forgets who was present in it elsewhere.
  void forget_room(const std::string& room_id);

 private:
  void on_message(const nlohmann::json& message);
  void announce_people();
  void resync_all();
  void forget_instance(const std::string& instance);

  RoomHub& hub_;
  EventBus& bus_;
  RemotePresence remote_;
};

}  // namespace qb
