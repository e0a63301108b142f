// What one live room and one connection to it may use. Each limit has a flag
// (see config.cpp) and a line in docs/server.md.
#pragma once

#include <cstddef>

namespace qb {

struct RoomLimits {
  size_t max_items = 1000;          // keys with a value in one room
  size_t max_value_bytes = 16 * 1024;  // the JSON text of one value
  size_t max_room_bytes = 1024 * 1024;  // all values of one room together (its "hello")
  size_t max_key_bytes = 200;
  size_t max_text_bytes = 1000;     // a notification's or reminder's title and body
  size_t max_sockets = 64;          // open connections to one room
  double requests_per_second = 20;  // per connection, refilled continuously
  double request_burst = 40;        // requests a connection may send at once
  size_t max_reminders = 50;        // pending in one room
  size_t max_json_depth = 32;       // nesting of a request frame
};

}  // namespace qb
