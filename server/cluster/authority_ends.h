// The one place where the end of someone's authority is announced: a device removed or moved
// to another person, a person erased, a member who left a room or blocked its owner, a room
// that stopped being live. Whatever holds a long-lived connection (the room hub, the sync
// hints) listens here, and hears each end announced on this instance and, through the
// EventBus, on every other one. So a route that takes authority back announces it once, after
// storage says so, and every socket that relied on it ends wherever it is held.
//
// An announcement only says whose authority to look at again: each listener checks storage
// before it closes anything, since a message from another instance may arrive after the
// device or person was let in again. Storage is the truth; the announcement is the prompt.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cluster/event_bus.h"

namespace qb {

struct AuthorityEnd {
  enum class Kind {
    kDevice,  // `id` is a device key: it was removed or moved to another person
    kPerson,  // `id` is a person: they were erased
    kMember,  // `id` is a room, `person` is no longer let into it
    kRoom,    // `id` is a room that isn't live any more (its owner's plan ended)
  };
  Kind kind;
  std::string id;
  std::string person;
};

class AuthorityEnds {
 public:
  // `bus` reaches the other instances; it must be stopped before this goes.
  explicit AuthorityEnds(EventBus& bus = local_bus());
  AuthorityEnds(const AuthorityEnds&) = delete;
  AuthorityEnds& operator=(const AuthorityEnds&) = delete;

  // Called for each end, on the announcing thread or the bus's. Add listeners before the bus
  // starts; they live as long as this.
  void listen(std::function<void(const AuthorityEnd&)> listener);

  // Call after storage holds the change.
  void device_ended(const std::string& device_key);
  void person_ended(const std::string& person_id);
  void member_ended(const std::string& room_id, const std::string& person_id);
  void room_ended(const std::string& room_id);

 private:
  void announce(const AuthorityEnd& end);
  void tell_here(const AuthorityEnd& end);
  void on_bus_message(const nlohmann::json& message);

  EventBus& bus_;
  std::vector<std::function<void(const AuthorityEnd&)>> listeners_;
};

}  // namespace qb
