/*
 * Runs one loop that fires due reminders and then sleeps until the next one. run() lets go of
 * mutex_ while fire_due() reads storage and calls the hub. It then waits on cv_ until the time
 * fire_due() answered, or until wake() or the destructor sets its flag; after a failure it looks
 * again five seconds later. The destructor unhooks wake() from the hub before it stops the thread.
 */
#include "rooms/reminder_scheduler.h"

#include <algorithm>
#include <chrono>

#include "util/clock.h"
#include "util/log.h"

namespace qb {
namespace {

constexpr int64_t kLongestSleepMs = 60 * 1000;
constexpr int64_t kRetryAfterFailureMs = 5 * 1000;
constexpr size_t kBatch = 100;  // reminders fired before looking at the time again

}  // namespace

ReminderScheduler::ReminderScheduler(RoomStore& rooms, RoomHub& hub)
    : rooms_(rooms), hub_(hub), thread_([this] { run(); }) {
  hub_.on_reminder_set([this] { wake(); });
}

ReminderScheduler::~ReminderScheduler() {
  hub_.on_reminder_set(nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ReminderScheduler::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

int64_t ReminderScheduler::fire_due() {
  int64_t now = now_ms();
  for (;;) {
    auto due = rooms_.due_reminders(now, kBatch);
    for (const auto& reminder : due) hub_.fire_reminder(reminder);
    // A full batch may have more reminders behind it, so another batch is taken; a short batch
    // ends the pass.
    if (due.size() < kBatch) break;
  }
  int64_t next = now + kLongestSleepMs;
  if (auto soonest = rooms_.next_reminder_at()) next = std::min(next, *soonest);
  return next;
}

void ReminderScheduler::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Cleared before firing, so a wake() that comes during fire_due() is not lost: the wait below
    // then returns at once.
    woken_ = false;
    lock.unlock();
    int64_t next;
    try {
      next = fire_due();
    } catch (const std::exception& e) {
      log_line(std::string("reminders: ") + e.what());
      next = now_ms() + kRetryAfterFailureMs;
    }
    lock.lock();
    int64_t wait = std::max<int64_t>(0, next - now_ms());
    cv_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return stopping_ || woken_; });
  }
}

}  // namespace qb
