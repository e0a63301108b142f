// The room wire protocol in text: requests read from a client's frame, and the frames the
// service sends (events and replies). Every frame is the JSON text of one object.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rooms/room_limits.h"
#include "storage/records.h"

namespace qb {

// One request, checked against the limits. `error_close` is set when the frame isn't a
// request at all (not JSON, not an object, too deep, no usable rid): the connection is then
// closed. `error` is set for a request that is refused with a reply.
struct RoomRequest {
  int64_t rid = 0;
  std::string op;  // "set", "del", "notify", "remind", "reminders", "unremind"
  std::string key;
  std::optional<std::string> value;  // for "set": the value's JSON text
  std::string title, body;
  bool to_others = true;  // "notify": everyone but the sender unless `to` is "all"
  int64_t at_ms = 0;      // "remind"
  std::string id;         // "unremind"
  std::string error;
  std::string error_close;
};

RoomRequest parse_room_request(const std::string& text, const RoomLimits& limits);

std::string hello_frame(const std::vector<RoomItem>& items, const nlohmann::json& people,
                        const nlohmann::json& me);
std::string change_frame(const RoomItem& item);
std::string presence_frame(const nlohmann::json& people);
// A notification; one that a reminder fired names it in `reminder`.
std::string notify_frame(const std::string& title, const std::string& body,
                         const std::string& reminder_id = "");
// For the owner's connections only: how many wait to be let in now and, when someone just
// asked, their name in `asked`.
std::string waiting_frame(size_t pending, const std::optional<std::string>& asked = std::nullopt);
// A reminder as the room's replies describe it: id, at, title, body and who set it.
nlohmann::json reminder_json(const RoomReminder& reminder);
std::string reply_frame(int64_t rid, bool ok, const nlohmann::json& result_or_error);

}  // namespace qb
