/*
 * Turns a client's frame into a RoomRequest, and builds the outgoing frames as JSON text.
 * parse_room_request() checks in order: the nesting depth, then the parse with its node cap and
 * NUL check, then the object shape and the rid, and last the op's own fields. A failure before the
 * rid sets error_close; a failure after it sets error and keeps the rid, so the refusal can be
 * answered. The event builders splice stored values in as text, and reply_frame() carries the rid
 * back.
 */
#include "rooms/room_frames.h"

#include "util/bounded_json.h"
#include "util/clock.h"

namespace qb {

using nlohmann::json;

namespace {

// The largest rid a page can count to exactly.
constexpr int64_t kMaxRid = (int64_t(1) << 53) - 1;

// A text field that may be absent (then empty); false when present but not a short string.
bool take_text(const json& request, const char* name, size_t max_bytes, std::string& out) {
  auto it = request.find(name);
  // A null counts as absent and leaves `out` as it was.
  if (it == request.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  // A text that is too long is still copied into `out`; the false makes the caller refuse the
  // request.
  return out.size() <= max_bytes;
}

}  // namespace

RoomRequest parse_room_request(const std::string& text, const RoomLimits& limits) {
  RoomRequest r;
  // Checked before parsing so a deeply nested frame never reaches the parser's recursion.
  if (!json_nesting_within(text, limits.max_json_depth)) {
    r.error_close =
        "A request may nest at most " + std::to_string(limits.max_json_depth) + " deep.";
    return r;
  }
  auto read = read_outside_json(text, max_json_nodes());
  // Faults come before the value: a NUL or too many nodes closes with its own reason, and any
  // other unreadable text falls to the object check below.
  if (read.fault == JsonFault::kNulCharacter) {
    r.error_close = "A text in a room can't hold the character U+0000.";
    return r;
  }
  if (read.fault == JsonFault::kTooManyNodes) {
    r.error_close = "A request may hold at most " + std::to_string(max_json_nodes()) +
                    " values and member names together.";
    return r;
  }
  if (!read.value || !read.value->is_object()) {
    r.error_close = "Each frame must be one JSON object.";
    return r;
  }
  const json& request = *read.value;
  auto rid = request.find("rid");
  // A rid that is not an integer, or lies outside 1 to 2^53 − 1, closes the connection, since
  // there is no usable rid to answer to.
  if (rid == request.end() || !rid->is_number_integer() || rid->get<int64_t>() < 1 ||
      rid->get<int64_t>() > kMaxRid) {
    r.error_close = "Each request needs a positive whole rid.";
    return r;
  }
  r.rid = rid->get<int64_t>();
  auto op = request.find("op");
  // A missing op, or one that is not a string, stays empty and falls through to the
  // unknown-request reply at the end.
  if (op != request.end() && op->is_string()) r.op = op->get<std::string>();

  if (r.op == "set" || r.op == "del") {
    auto key = request.find("key");
    // The key's length is counted in bytes, so 3 characters of 4 bytes each count as 12.
    if (key == request.end() || !key->is_string() || key->get<std::string>().empty() ||
        key->get<std::string>().size() > limits.max_key_bytes) {
      r.error = "The key must be text of 1 to " + std::to_string(limits.max_key_bytes) + " bytes.";
      return r;
    }
    r.key = key->get<std::string>();
    if (r.op == "del") return r;
    auto value = request.find("value");
    if (value == request.end()) {
      r.error = "Send the value to set.";
      return r;
    }
    // Any JSON value is taken, null included, and kept and measured as its compact text: {"a": 1}
    // becomes {"a":1}, which is 7 bytes.
    r.value = value->dump();
    if (r.value->size() > limits.max_value_bytes) {
      // The KB in the message rounds down: a limit of 65000 bytes reads as 63 KB.
      r.error = "That value is too large for a room (at most " +
                std::to_string(limits.max_value_bytes / 1024) + " KB).";
    }
    return r;
  }
  if (r.op == "notify" || r.op == "remind") {
    // `to` is "others" when it is absent or null; its cap of 16 bytes only needs to fit "others".
    std::string to = "others";
    if (!take_text(request, "title", limits.max_text_bytes, r.title) ||
        !take_text(request, "body", limits.max_text_bytes, r.body) ||
        !take_text(request, "to", 16, to)) {
      r.error = "A notification's title and body must be text of at most " +
                std::to_string(limits.max_text_bytes) + " bytes.";
      return r;
    }
    // An empty title is refused, whether it was absent or sent as ""; an empty body is allowed.
    if (r.title.empty()) {
      r.error = "A notification needs a title.";
      return r;
    }
    if (to != "others" && to != "all") {
      r.error = "Notify \"others\" or \"all\".";
      return r;
    }
    r.to_others = to == "others";
    if (r.op == "remind") {
      auto at = request.find("at");
      std::optional<int64_t> when;
      // Only the form is checked here. An `at` that is not a string, or that parse_time can't
      // read, gives no time; the hub checks the range.
      if (at != request.end() && at->is_string()) when = parse_time(at->get<std::string>());
      if (!when) {
        r.error = "A reminder needs its time as an RFC 3339 text in at.";
        return r;
      }
      r.at_ms = *when;
    }
    return r;
  }
  if (r.op == "reminders") return r;
  if (r.op == "unremind") {
    // An id over 64 bytes and an empty id get the same reply.
    if (!take_text(request, "id", 64, r.id) || r.id.empty()) r.error = "Send the reminder's id.";
    return r;
  }
  r.error = "The room doesn't know that request.";
  return r;
}

std::string hello_frame(const std::vector<RoomItem>& items, const json& people, const json& me) {
  // Values are stored as JSON text and spliced in as they are, not parsed again.
  std::string out = "{\"ev\":\"hello\",\"items\":{";
  bool first = true;
  for (const auto& item : items) {
    // Deleted items are left out, and `first` puts commas only between the items written.
    if (!item.value) continue;
    if (!first) out += ',';
    first = false;
    // Keys and `by` are quoted by dump(), while the value text goes in raw, so it must already be
    // JSON.
    out += json(item.key).dump();
    out += ":{\"value\":" + *item.value + ",\"v\":" + std::to_string(item.v) +
           ",\"by\":" + json(item.by).dump() + ",\"at\":\"" + format_time(item.at) + "\"}";
  }
  out += "},\"people\":" + people.dump() + ",\"me\":" + me.dump() + "}";
  return out;
}

std::string change_frame(const RoomItem& item) {
  std::string out = "{\"ev\":\"change\",\"key\":" + json(item.key).dump();
  if (item.value) {
    out += ",\"value\":" + *item.value;
  } else {
    // A deletion carries deleted:true in place of a value, with v, by and at as in the hello.
    out += ",\"deleted\":true";
  }
  out += ",\"v\":" + std::to_string(item.v) + ",\"by\":" + json(item.by).dump() + ",\"at\":\"" +
         format_time(item.at) + "\"}";
  return out;
}

std::string presence_frame(const json& people) {
  return json{{"ev", "presence"}, {"people", people}}.dump();
}

std::string notify_frame(const std::string& title, const std::string& body,
                         const std::string& reminder_id) {
  json frame = {{"ev", "notify"}, {"title", title}, {"body", body}};
  if (!reminder_id.empty()) frame["reminder"] = reminder_id;
  return frame.dump();
}

std::string waiting_frame(size_t pending, const std::optional<std::string>& asked) {
  json frame = {{"ev", "waiting"}, {"pending", pending}};
  if (asked) frame["asked"] = *asked;
  // Dumped with replace, so invalid UTF-8 in the asked name is replaced instead of making dump()
  // throw.
  return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

json reminder_json(const RoomReminder& m) {
  return {
      {"id", m.id}, {"at", format_time(m.at)}, {"title", m.title}, {"body", m.body}, {"by", m.by}};
}

std::string reply_frame(int64_t rid, bool ok, const json& result_or_error) {
  json frame = {{"rid", rid}, {"ok", ok}};
  // ok picks the key: a refusal of rid 7 carries rid 7, ok false, and the message under error.
  frame[ok ? "result" : "error"] = result_or_error;
  return frame.dump();
}

}  // namespace qb
