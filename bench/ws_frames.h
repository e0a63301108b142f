// The little of the WebSocket framing a load generator needs: a client's text frame out, and
// the header of a server's frame in (servers never mask). Header-only, no allocation beyond
// the frame it builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qb::bench {

enum WsOpcode : uint8_t { kWsText = 0x1, kWsClose = 0x8, kWsPing = 0x9, kWsPong = 0xA };

// A final client frame of `opcode` carrying `payload`. Clients must mask; the key is all
// zeros, which leaves the payload as it is (a server XORs with whatever key it is given), so
// sending costs no pass over the bytes.
inline void append_client_frame(std::string& out, uint8_t opcode, const char* payload,
                                size_t size) {
  out += static_cast<char>(0x80 | opcode);
  if (size < 126) {
    out += static_cast<char>(0x80 | size);
  } else if (size <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(size >> 8);
    out += static_cast<char>(size & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
  }
  out.append(4, '\0');
  out.append(payload, size);
}

// A server frame's header read from `data`: `header` bytes, then `size` bytes of payload.
struct WsFrameHeader {
  uint8_t opcode = 0;
  size_t header = 0;
  uint64_t size = 0;
};

// False while `avail` bytes don't hold the whole header yet.
inline bool read_frame_header(const unsigned char* data, size_t avail, WsFrameHeader& h) {
  if (avail < 2) return false;
  h.opcode = data[0] & 0x0F;
  uint64_t len = data[1] & 0x7F;
  h.header = 2;
  if (len == 126) {
    if (avail < 4) return false;
    len = (uint64_t(data[2]) << 8) | data[3];
    h.header = 4;
  } else if (len == 127) {
    if (avail < 10) return false;
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | data[i];
    h.header = 10;
  }
  h.size = len;
  return true;
}

}  // namespace qb::bench
