// What the connection layer reads of the service's settings: where it listens, its threads,
// and what connections may hold. Each is a flag of its own (see config.cpp and
// docs/server.md); service_main.cpp copies them here, which is why nothing here has a default
// of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/websocket.h"

namespace qb {

struct NetLimits {
  std::string listen_host;
  uint16_t listen_port = 0;      // 0: the system picks a free port
  unsigned threads = 0;          // network threads; 0: one per core, at least two
  unsigned storage_threads = 0;  // workers that answer requests (see net/storage_workers.h)
  size_t max_connections = 0;
  size_t max_connections_per_address = 0;  // per address group (see util/address_group.h)
  size_t max_header_bytes = 0;
  size_t max_buffered_bytes = 0;  // request and response bytes held across all connections
  std::chrono::seconds request_timeout{0};
  std::string trusted_proxy;  // whose X-Forwarded-For names the client; empty: nobody's
  WebSocketLimits websocket;
};

}  // namespace qb
