// Counts failures per subject (a device key, an address) in a sliding window and says when a
// subject has had too many. Guessing link codes is what it slows down: each wrong guess counts.
// In memory: a restart forgets, which only gives a guesser a fresh window, and codes live five
// minutes. Thread-safe; the table is bounded.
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
  // Milliseconds until the subject may try again; 0 when it may now.
  int64_t retry_after_ms(const std::string& subject, int64_t now_ms);

 private:
  void forget_old(std::deque<int64_t>& times, int64_t now_ms) const;

  std::mutex mutex_;
  size_t max_failures_;
  int64_t window_ms_;
  size_t max_subjects_;
  std::unordered_map<std::string, std::deque<int64_t>> failures_;
};

}  // namespace qb
