// How fast one person may send room requests: one bucket of tokens per person, shared by all
// their connections to every room on this instance, so opening more sockets buys no more
// requests and a person flooding one room can't slow the others down more than one
// connection could. Refused requests are answered while the person slows down; a burst of
// refusals in a row cuts the connection that goes on sending.
//
// Thread-safe. A person's bucket lives while they have a connection open here.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "rooms/room_limits.h"

namespace qb {

class RequestPace {
 public:
  enum class Verdict { kAllowed, kRefused, kCutOff };

  explicit RequestPace(const RoomLimits& limits) : limits_(limits) {}

  // A connection of the person opened, or closed.
  void opened(const std::string& person_id);
  void closed(const std::string& person_id);
  // Takes a token for one request of the person.
  Verdict take(const std::string& person_id);

 private:
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point refilled;
    size_t refused = 0;  // requests refused in a row
    size_t connections = 0;
  };

  const RoomLimits& limits_;
  std::mutex mutex_;  // guards buckets_
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace qb
