/*
 * Keeps token buckets keyed by person under one mutex. opened() and closed() count a person's
 * connections, making the bucket full on the first and dropping it on the last. take() refills the
 * bucket from the time since its last call, then spends one token or counts a refusal.
 */
#include "rooms/request_pace.h"

#include <algorithm>

namespace qb {

void RequestPace::opened(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto [it, made] = buckets_.try_emplace(person_id);
  if (made) {
    it->second.tokens = limits_.request_burst;
    it->second.refilled = std::chrono::steady_clock::now();
  }
  ++it->second.connections;
}

void RequestPace::closed(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(person_id);
  if (it == buckets_.end()) return;
  if (--it->second.connections == 0) buckets_.erase(it);
}

RequestPace::Verdict RequestPace::take(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(person_id);
  if (it == buckets_.end()) return Verdict::kCutOff;  // not open here: nothing to serve
  Bucket& b = it->second;
  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - b.refilled).count();
  b.refilled = now;
  // The refill is capped at the burst. At 10 per second, 0.3 tokens plus 0.05 s gives 0.8, which
  // is still refused.
  b.tokens = std::min(limits_.request_burst, b.tokens + elapsed * limits_.requests_per_second);
  if (b.tokens < 1) {
    // With a burst of 20, refusals 1 to 20 in a row get a reply and the 21st cuts the connection
    // off.
    if (++b.refused <= static_cast<size_t>(limits_.request_burst)) return Verdict::kRefused;
    b.refused = 0;  // the person's other connections get their own warning first
    return Verdict::kCutOff;
  }
  b.tokens -= 1;
  b.refused = 0;
  return Verdict::kAllowed;
}

}  // namespace qb
