// The service's side of a WebSocket, free of the network library: a route that upgrades
// answers a WebSocketUpgrade; once the handshake is done the connection layer hands the
// service a WebSocketConnection to send on and feeds the service's WebSocketPeer with what
// arrives. Nothing above `net/` ever sees a socket or a Beast type.
//
// Registering a WebSocket route (see Router::add_socket):
//
//   router.add_socket("/v1/things/{id}/ws", Callers::kPersonOnly,
//                     [&](RequestContext& ctx) -> WebSocketUpgrade {
//     if (!allowed(ctx)) return WebSocketUpgrade::refuse(error_response(403, ...));
//     return WebSocketUpgrade::accept(std::make_shared<MyPeer>(...));
//   });
//
// A signed socket route is authenticated from the query (qb_key, qb_time, qb_nonce, qb_sig)
// over "GET" and the path without that query, as the page signs a room address; the nonce is
// spent like any request's, so an address can't be replayed. A refusal is an ordinary HTTP
// answer to the handshake. A plain GET of the route without the upgrade headers gets 426.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/http_message.h"

namespace qb {

// Close codes this service sends. 4001 tells a client that the thing it is connected to is
// no longer served live and it must not reconnect; the others mean "come back later".
namespace ws_close {
constexpr uint16_t kNormal = 1000;
constexpr uint16_t kGoingAway = 1001;        // the service is stopping
constexpr uint16_t kUnsupportedData = 1003;  // a binary frame where text was expected
constexpr uint16_t kInvalidData = 1007;      // a frame that isn't what the protocol allows
constexpr uint16_t kPolicy = 1008;           // a client that broke a stated limit
constexpr uint16_t kTooBig = 1009;           // a frame over the size limit
constexpr uint16_t kTryAgain = 1013;         // too slow to keep up, or the service is busy
constexpr uint16_t kEnded = 4001;            // no longer served live; don't reconnect
}  // namespace ws_close

// A frame shared, unchanged, by every connection it is sent to.
using Frame = std::shared_ptr<const std::string>;

inline Frame make_frame(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// The handle to one open socket. Safe to use from any thread and after the socket closed
// (then it does nothing). A peer keeps it for as long as it wants to send: holding it never
// keeps the socket, or the peer the socket owns, alive.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;

  // Queues one text frame. When the connection's queue is already full (a client that can't
  // keep up) the connection is closed with ws_close::kTryAgain instead and false is answered;
  // so memory per connection stays bounded whatever the client does.
  virtual bool send(Frame frame) = 0;

  // Sends a close frame after what is queued and ends the connection. Later sends are dropped.
  virtual void close(uint16_t code, const std::string& reason) = 0;

  // The peer's IP address as text.
  virtual const std::string& remote_address() const = 0;
};

// What the service does with one accepted socket. The connection layer calls these in order,
// one at a time per socket: on_open once, on_frame for each text message, on_close once
// (also when the handshake failed after on_open was never called: then only on_close).
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  virtual void on_open(std::shared_ptr<WebSocketConnection> connection) = 0;
  virtual void on_frame(std::string text) = 0;
  virtual void on_close() = 0;
};

// A socket route's answer to a handshake: a peer to accept it, or the HTTP refusal.
struct WebSocketUpgrade {
  std::shared_ptr<WebSocketPeer> peer;
  HttpResponse refusal;
  std::string route = "unmatched";  // the route pattern, for logs and metrics

  static WebSocketUpgrade accept(std::shared_ptr<WebSocketPeer> peer) {
    WebSocketUpgrade u;
    u.peer = std::move(peer);
    return u;
  }
  static WebSocketUpgrade refuse(HttpResponse response) {
    WebSocketUpgrade u;
    u.refusal = std::move(response);
    return u;
  }
};

// The limits of every socket, from the command line.
struct WebSocketLimits {
  size_t max_frame_bytes = 64 * 1024;         // a larger incoming message closes with kTooBig
  size_t max_queued_frames = 256;             // outgoing frames waiting; beyond: closed, kTryAgain
  size_t max_queued_bytes = 4 * 1024 * 1024;  // a single frame may exceed it when alone
};

}  // namespace qb
