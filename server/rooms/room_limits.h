// What one live room and one connection to it may use. Each limit has a flag
// (see config.cpp) and a line in docs/server.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb {

struct RoomLimits {
  size_t max_items = 1000;              // keys with a value in one room
  size_t max_value_bytes = 16 * 1024;   // the JSON text of one value
  size_t max_room_bytes = 1024 * 1024;  // all values of one room together (its "hello")
  size_t max_key_bytes = 200;
  size_t max_text_bytes = 1000;      // a notification's or reminder's title and body
  size_t max_sockets = 64;           // open connections to one room; the owner's aren't counted
  size_t max_person_sockets = 8;     // open connections of one person to one room
  size_t max_members = 100;          // people let in or waiting, the owner included
  double requests_per_second = 20;   // per person, all rooms together, refilled continuously
  double request_burst = 40;         // requests a person may send at once
  size_t max_reminders = 50;         // pending in one room
  size_t max_member_reminders = 20;  // pending in one room, set by one person
  size_t max_kept_notices = 50;      // kept for one absent member of one room
  size_t max_json_depth = 32;        // nesting of a request frame
};

// A notification for a member with no connection open waits this long for their next one.
constexpr int64_t kKeptNoticeMs = 24LL * 3600 * 1000;
// A reminder may be set at most this far ahead, and this far in the past (a device's clock
// a little behind the service's); a past one fires at once.
constexpr int64_t kReminderHorizonMs = 366LL * 24 * 3600 * 1000;
constexpr int64_t kReminderPastSlackMs = 5LL * 60 * 1000;

}  // namespace qb
