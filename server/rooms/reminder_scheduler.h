// Fires room reminders at their time. One thread sleeps until the soonest pending reminder of
// a live room (at most a minute, so a changed clock is noticed) and hands each due one to the
// hub. Reminders live in storage and leave it only as they fire, so those that came due while
// the service was down fire as soon as it is back.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "rooms/room_hub.h"
#include "storage/room_store.h"

namespace qb {

class ReminderScheduler {
 public:
  // Starts the thread; the hub wakes it whenever a reminder is set.
  ReminderScheduler(RoomStore& rooms, RoomHub& hub);
  // Stops and joins the thread (a reminder being fired is finished first).
  ~ReminderScheduler();
  ReminderScheduler(const ReminderScheduler&) = delete;
  ReminderScheduler& operator=(const ReminderScheduler&) = delete;

  // Look at the pending reminders again now.
  void wake();

 private:
  void run();
  // Fires what is due; answers when to look next (ms since the epoch).
  int64_t fire_due();

  RoomStore& rooms_;
  RoomHub& hub_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace qb
