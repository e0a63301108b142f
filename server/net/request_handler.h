// What the connection layer asks of the service above it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "net/http_message.h"
#include "net/websocket.h"

namespace qb {

// What the service makes of a request from its head alone, before any body is read.
struct HeadDecision {
  size_t body_limit = 0;                // the largest body it may carry
  std::string logged_path;              // the path as the request log may show it
  std::optional<HttpResponse> refusal;  // answered at once, the body left unread
  size_t json_nodes = 0;                // values and member names its body may hold when it is JSON
};

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;

  // Decided from the head (method, target, headers, address; no body yet), so an oversized
  // upload is refused without being buffered.
  virtual HeadDecision decide_head(const HttpRequest& head) = 0;

  // Answers one whole request. Runs on a network thread; may block on storage.
  virtual HttpResponse handle(const HttpRequest& request) = 0;

  // Answers a WebSocket handshake (a GET with the upgrade headers): a peer to hand the socket
  // over to, or the refusal to send instead. Runs on a network thread; may block on storage.
  virtual WebSocketUpgrade upgrade(const HttpRequest& request) = 0;
};

}  // namespace qb
