// Who is present in each live room through the other instances of the service, as each of
// them last said (see RoomHub and cluster/event_bus.h). An instance says it for a room
// whenever its own people there change, and again when another instance asks; what an
// instance said is forgotten when it goes (stopped, or silent too long). Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qb {

class RemotePresence {
 public:
  struct Person {
    std::string id;
    std::string name;
    size_t sockets = 0;  // open connections of the person to the room on that instance
  };

  // Replaces what `instance` has in `room` (empty: nobody).
  void set(const std::string& instance, const std::string& room, std::vector<Person> people);
  // Forgets everything `instance` said; answers the rooms where it had people.
  std::vector<std::string> forget_instance(const std::string& instance);
  // Forgets the room on every instance (it ended).
  void forget_room(const std::string& room);
  // The room's people on the other instances, each once (their sockets added up), in the
  // order the instances' lists give them.
  std::vector<Person> in(const std::string& room);

 private:
  std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::vector<Person>>>
      rooms_;  // room → instance → people
};

}  // namespace qb
