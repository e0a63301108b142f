// One HTTP/1.1 connection: reads requests under the limits, hands each to the service on a
// storage worker, writes the answer back on the connection's own executor, and logs it; hands
// a WebSocket upgrade over to a WebSocket session. A connection reads its next request only
// once the last one is answered, so keep-alive answers go out in order.
#pragma once

#include <utility>  // before Asio under C++20

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>

#include "metrics.h"
#include "net/request_handler.h"
#include "net/shared_limits.h"
#include "net/storage_workers.h"
#include "net/websocket.h"

namespace qb {

// What every session shares; lives as long as the server runs.
struct SessionShared {
  RequestHandler& handler;
  Metrics& metrics;
  size_t max_connections;
  size_t max_header_bytes;
  std::chrono::seconds request_timeout;
  std::string trusted_proxy;  // its X-Forwarded-For names the client
  AddressShares& shares;      // each client address's share of the connections
  ByteBudget& buffered;       // body bytes held in memory across all connections
  WebSocketLimits websocket_limits;
  StorageWorkers& workers;  // where the handler and the sockets' peers run
};

void start_http_session(boost::asio::ip::tcp::socket&& socket, SessionShared& shared);

}  // namespace qb
