// Room writes committed in groups. Writes that arrive while a commit is under way wait and are
// stored together by the next one, in one transaction and so one sync to disk; each write's
// completion runs only once the commit holding it has returned. So nothing is acknowledged
// before it is durable, and a busy service spends one disk sync on many writes instead of one
// each (a sync costs far more than the write itself).
//
// Completions run on the writer's own thread, one at a time, in the order the writes were
// submitted; so within a room, changes go out in the order of their versions.
//
// One write that storage refuses fails alone: when a group's transaction fails (nothing of it
// was stored), its writes are tried again one transaction each, so the others of the group,
// often other people's in other rooms, still go in.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "storage/room_store.h"

namespace qb {

class RoomWriter {
 public:
  // The write's outcome once committed; nullopt when storage failed (nothing was written).
  using Done = std::function<void(const std::optional<RoomWrite>&)>;

  // `max_batch` writes at most go into one transaction.
  RoomWriter(RoomStore& rooms, size_t max_batch);
  // Commits what was submitted, runs its completions, then stops the thread.
  ~RoomWriter();
  RoomWriter(const RoomWriter&) = delete;
  RoomWriter& operator=(const RoomWriter&) = delete;

  void submit(RoomItemWrite write, Done done);

 private:
  struct Pending {
    RoomItemWrite write;
    Done done;
  };
  void run();
  // Each write's outcome, in order; nullopt for one that storage failed.
  std::vector<std::optional<RoomWrite>> commit(const std::vector<RoomItemWrite>& writes);

  RoomStore& rooms_;
  const size_t max_batch_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace qb
