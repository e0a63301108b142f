// A room socket's client frame, as every member's device sends them: each frame is a request
// or closes the connection, and an accepted write is stored as JSON text that the frames the
// service builds from it (change, hello) carry back intact to every member.
#include <string>

#include "fuzz_input.h"
#include "rooms/room_frames.h"
#include "util/bounded_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qb::RoomLimits limits;
  limits.max_value_bytes = 256;
  limits.max_key_bytes = 16;
  limits.max_text_bytes = 32;
  limits.max_json_depth = 6;
  qb::set_max_json_nodes(64);
  qb::RoomRequest request = qb::parse_room_request(text, limits);
  if (!request.error_close.empty()) return 0;
  fuzz::expect(request.rid >= 1, "a request has a positive rid");
  qb::reply_frame(request.rid, request.error.empty(), request.error);
  if (!request.error.empty() || request.op != "set") return 0;

  fuzz::expect(request.value && request.value->size() <= limits.max_value_bytes,
               "a value within its bound");
  fuzz::expect(!request.key.empty() && request.key.size() <= limits.max_key_bytes,
               "a key within its bound");
  auto sent = qb::parse_bounded_json(*request.value);
  fuzz::expect(sent.has_value(), "the stored value is JSON");
  qb::RoomItem item{request.key, request.value, 7, "p_writer", 1765000000000};
  for (const std::string& frame :
       {qb::change_frame(item), qb::hello_frame({item}, nlohmann::json::array(), {})}) {
    auto read = nlohmann::json::parse(frame, nullptr, false);
    fuzz::expect(!read.is_discarded(), "a frame the service sends is JSON");
    const auto& value = frame.starts_with("{\"ev\":\"hello\"") ? read["items"][request.key]["value"]
                                                               : read["value"];
    fuzz::expect(value == *sent, "the frame carries the value as sent");
  }
  return 0;
}
