// One accepted WebSocket: finishes the handshake an HTTP session handed over, then reads
// text frames into the service's peer and writes what the service sends, through a bounded
// queue. The socket's own work runs on a lane it shares with others (see net/socket_lanes.h).
// The peer is called on a strand of the storage workers, one call at a time in the socket's
// order; the next frame is read only once the peer has taken the last one, so a client can't
// pile up frames in memory faster than the service takes them.
#pragma once

#include <utility>  // before Asio under C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <string>

#include "metrics.h"
#include "net/storage_workers.h"
#include "net/websocket.h"

namespace qb {

// `request` is the upgrade request the HTTP session read; `peer` gets the socket's events;
// `on_end` (optional) runs once the session is gone.
void start_websocket_session(boost::asio::ip::tcp::socket&& socket,
                             boost::beast::http::request<boost::beast::http::string_body>&& request,
                             std::shared_ptr<WebSocketPeer> peer, const WebSocketLimits& limits,
                             Metrics& metrics, StorageWorkers& workers, std::string remote_address,
                             std::function<void()> on_end = {});

}  // namespace qb
