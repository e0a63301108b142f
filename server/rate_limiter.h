// Counts events per subject (a device key, an address) in a sliding window and says when a
// subject has had too many: wrong link and invite codes, new persons from one address.
// In memory: a restart forgets, which only gives a guesser a fresh window (codes live five
// minutes). Thread-safe; the table is bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qb {

class RateLimiter {
 public:
  RateLimiter(size_t max_failures, int64_t window_ms, size_t max_subjects = 100000);

  // True when the subject may try now.
  bool allowed(const std::string& subject, int64_t now_ms);
  void record_failure(const std::string& subject, int64_t now_ms);
  // Counts one more for the subject if it may try now, and answers 0; otherwise counts nothing
  // and answers the milliseconds until it may. One step, so callers at once can't overshoot.
  int64_t take(const std::string& subject, int64_t now_ms);
  // Milliseconds until the subject may try again; 0 when it may now.
  int64_t retry_after_ms(const std::string& subject, int64_t now_ms);

 private:
  void forget_old(std::deque<int64_t>& times, int64_t now_ms) const;
  int64_t retry_after_locked(const std::string& subject, int64_t now_ms);
  void record_locked(const std::string& subject, int64_t now_ms);

  std::mutex mutex_;
  size_t max_failures_;
  int64_t window_ms_;
  size_t max_subjects_;
  std::unordered_map<std::string, std::deque<int64_t>> failures_;
};

}  // namespace qb
