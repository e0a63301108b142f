/*
 * Keeps, under one mutex, what each other instance last said about each room's people, as room →
 * instance → people. set() replaces or drops one instance's list, and the forget calls drop
 * entries. in() merges one room's lists. A room whose last instance is gone is erased, so rooms_
 * never holds an empty room.
 */
#include "rooms/remote_presence.h"

#include <algorithm>

namespace qb {

void RemotePresence::set(const std::string& instance, const std::string& room,
                         std::vector<Person> people) {
  std::lock_guard lock(mutex_);
  if (!people.empty()) {
    rooms_[room][instance] = std::move(people);
    return;
  }
  auto found = rooms_.find(room);
  if (found == rooms_.end()) return;
  found->second.erase(instance);
  if (found->second.empty()) rooms_.erase(found);
}

std::vector<std::string> RemotePresence::forget_instance(const std::string& instance) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> touched;
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    if (it->second.erase(instance)) touched.push_back(it->first);
    // Erases the room once its last instance is gone, and moves the iterator on either way.
    it = it->second.empty() ? rooms_.erase(it) : std::next(it);
  }
  return touched;
}

void RemotePresence::forget_room(const std::string& room) {
  std::lock_guard lock(mutex_);
  rooms_.erase(room);
}

std::vector<RemotePresence::Person> RemotePresence::in(const std::string& room) {
  std::lock_guard lock(mutex_);
  std::vector<Person> out;
  auto found = rooms_.find(room);
  if (found == rooms_.end()) return out;
  for (const auto& [instance, people] : found->second) {
    for (const auto& p : people) {
      // Merged by id: a person with 2 sockets on one instance and 1 on another comes out once with
      // 3, under the name and place from the first instance in map order.
      auto same =
          std::find_if(out.begin(), out.end(), [&](const Person& o) { return o.id == p.id; });
      if (same == out.end()) {
        out.push_back(p);
      } else {
        same->sockets += p.sockets;
      }
    }
  }
  return out;
}

}  // namespace qb
