/*
 * Keeps a deque of event times per subject inside a sliding window, all behind one mutex. The
 * public methods lock and delegate to the _locked helpers, so take can check and record in one
 * critical section.
 */
#include "rate_limiter.h"

namespace qb {

RateLimiter::RateLimiter(size_t max_failures, int64_t window_ms, size_t max_subjects)
    : max_failures_(max_failures), window_ms_(window_ms), max_subjects_(max_subjects) {}

// Times at or before now - window are dropped: with a 60000 ms window at now 100000, a time of
// 40000 goes and 40001 stays.
void RateLimiter::forget_old(std::deque<int64_t>& times, int64_t now_ms) const {
  while (!times.empty() && times.front() <= now_ms - window_ms_) times.pop_front();
}

bool RateLimiter::allowed(const std::string& subject, int64_t now_ms) {
  return retry_after_ms(subject, now_ms) == 0;
}

int64_t RateLimiter::retry_after_ms(const std::string& subject, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  return retry_after_locked(subject, now_ms);
}

int64_t RateLimiter::retry_after_locked(const std::string& subject, int64_t now_ms) {
  auto it = failures_.find(subject);
  if (it == failures_.end()) return 0;
  forget_old(it->second, now_ms);
  if (it->second.size() < max_failures_) return 0;
  // Answers when the event holding the count at the limit ages out. With a limit of 3, a window of
  // 100 and times [10, 20, 30] at now 50, this reads times[0] and answers 10 + 100 - 50 = 60.
  return it->second[it->second.size() - max_failures_] + window_ms_ - now_ms;
}

void RateLimiter::record_failure(const std::string& subject, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  record_locked(subject, now_ms);
}

int64_t RateLimiter::take(const std::string& subject, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  int64_t wait = retry_after_locked(subject, now_ms);
  if (wait == 0) record_locked(subject, now_ms);
  return wait;
}

void RateLimiter::record_locked(const std::string& subject, int64_t now_ms) {
  if (failures_.size() >= max_subjects_ && !failures_.count(subject)) {
    // Full: drop the subjects whose failures have all aged out; if none has, start over
    // rather than grow (an attacker with endless addresses gains a window, not memory).
    for (auto it = failures_.begin(); it != failures_.end();) {
      forget_old(it->second, now_ms);
      it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
    if (failures_.size() >= max_subjects_) failures_.clear();
  }
  auto& times = failures_[subject];
  forget_old(times, now_ms);
  times.push_back(now_ms);
}

}  // namespace qb
