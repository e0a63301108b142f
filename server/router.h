// The service's route table: each route says who may call it, how large a body it takes and
// whether its path may be logged, and the service checks all three in one place before any
// handler runs. Patterns are literal segments and "{name}" segments (one path segment,
// percent-decoded into params); a final "{*name}" takes the rest of the path undecoded, for
// routes that serve files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/http_message.h"
#include "net/websocket.h"
#include "storage/records.h"

namespace qb {

// Who may call a route.
enum class Callers {
  kAnyone,      // no signature needed
  kAnyDevice,   // signed by any device, an AI agent's included
  kPersonOnly,  // signed by one of the person's own devices; an AI agent's is refused
};

struct RequestContext {
  const HttpRequest& request;
  std::map<std::string, std::string> params;
  std::optional<Device> caller;  // set for signed routes
  int64_t now_ms = 0;

  const std::string& param(const std::string& name) const;
  const Device& device() const { return *caller; }
};

using RouteHandler = std::function<HttpResponse(RequestContext&)>;
using SocketHandler = std::function<WebSocketUpgrade(RequestContext&)>;

struct Route {
  std::string method;
  std::string pattern;  // also the route's name in logs and metrics
  Callers callers;
  RouteHandler handler;
  size_t max_body = 0;          // 0: the service's limit for JSON bodies
  size_t max_json_nodes = 0;    // 0: the service's bound (--max-json-nodes)
  bool path_is_secret = false;  // the path carries a capability; the log shows the pattern
  std::vector<std::string> segments;
  SocketHandler socket;  // set for a route that upgrades to a WebSocket (see net/websocket.h)

  Route& body_limit(size_t bytes) {
    max_body = bytes;
    return *this;
  }
  // The values and member names together its JSON body may hold: each costs memory once
  // parsed (util/bounded_json.h), so a route allows what its requests really need.
  Route& json_nodes(size_t nodes) {
    max_json_nodes = nodes;
    return *this;
  }
  Route& keep_path_out_of_log() {
    path_is_secret = true;
    return *this;
  }
  bool signed_only() const { return callers != Callers::kAnyone; }
};

struct RouteMatch {
  const Route* route = nullptr;
  std::map<std::string, std::string> params;
  const Route* same_path = nullptr;  // without a match: a route for this path, another method
};

class Router {
 public:
  // The reference stays valid until the next add, long enough to set the route's limits.
  Route& add(const std::string& method, const std::string& pattern, Callers callers,
             RouteHandler handler);
  // A GET route that upgrades to a WebSocket (see net/websocket.h); without the upgrade
  // headers it answers 426. Its callers are checked as for any route, from the signed
  // address's query.
  Route& add_socket(const std::string& pattern, Callers callers, SocketHandler handler);
  RouteMatch match(const std::string& method, const std::string& path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

}  // namespace qb
