// A socket for tests without the network: it keeps what was sent and how it was closed.
#pragma once

#include <string>
#include <vector>

#include "net/websocket.h"

namespace qb::testing {

struct FakeSocket : WebSocketConnection {
  std::vector<std::string> sent;
  int closed_with = 0;
  std::string address = "127.0.0.1";
  bool send(Frame frame) override {
    if (closed_with) return false;
    sent.push_back(*frame);
    return true;
  }
  void close(uint16_t code, const std::string&) override {
    if (!closed_with) closed_with = code;
  }
  const std::string& remote_address() const override { return address; }
};

}  // namespace qb::testing
