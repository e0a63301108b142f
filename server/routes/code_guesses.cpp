/*
 * Turns two sliding-window counters into HTTP answers. refuse_device is asked before a code is
 * checked, and wrong_code only after a code has failed. Both answer with the same 429, built by
 * too_many.
 */
#include "routes/code_guesses.h"

#include "net/responses.h"
#include "util/address_group.h"

namespace qb {
namespace {

HttpResponse too_many(int64_t wait_ms) {
  // Rounds up to whole seconds so a client never retries too early: 1500 ms gives 2, and 1000
  // gives 1.
  int64_t seconds = (wait_ms + 999) / 1000;
  auto r =
      json_response(429, {{"error", "too_many_attempts"},
                          {"message", "Too many wrong codes. Wait a few minutes and try again."},
                          {"retry_after", seconds}});
  r.set_header("Retry-After", std::to_string(seconds));
  return r;
}

}  // namespace

std::optional<HttpResponse> CodeGuesses::refuse_device(const std::string& device_key,
                                                       int64_t now_ms) {
  // Only reads the device's wait and records nothing, so asking repeatedly doesn't lengthen it.
  int64_t wait = by_device_.retry_after_ms(device_key, now_ms);
  if (wait > 0) return too_many(wait);
  return std::nullopt;
}

std::optional<HttpResponse> CodeGuesses::wrong_code(const std::string& device_key,
                                                    const std::string& address, int64_t now_ms) {
  // Wrong codes are counted per address group, not per raw address, so one limit covers the whole
  // group.
  std::string group = address_group(address);
  if (int64_t wait = by_address_.retry_after_ms(group, now_ms); wait > 0) return too_many(wait);
  by_device_.record_failure(device_key, now_ms);
  by_address_.record_failure(group, now_ms);
  return std::nullopt;
}

}  // namespace qb
