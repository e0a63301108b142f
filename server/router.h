// Maps a method and path onto a route. Patterns are literal segments and "{name}" segments
// (one path segment, percent-decoded into params); a final "{*name}" takes the rest of the path
// undecoded, for routes that serve files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/http_message.h"
#include "storage/records.h"

namespace qb {

enum class Access { kPublic, kSigned };

struct RequestContext {
  const HttpRequest& request;
  std::map<std::string, std::string> params;
  std::optional<Device> caller;  // set for signed routes
  int64_t now_ms = 0;

  const std::string& param(const std::string& name) const;
  const Device& device() const { return *caller; }
};

using RouteHandler = std::function<HttpResponse(RequestContext&)>;

struct Route {
  std::string method;
  std::string pattern;  // also the route's name in logs and metrics
  Access access;
  RouteHandler handler;
  std::vector<std::string> segments;
};

struct RouteMatch {
  const Route* route = nullptr;
  std::map<std::string, std::string> params;
  bool other_method = false;  // the path exists, with another method
};

class Router {
 public:
  void add(const std::string& method, const std::string& pattern, Access access,
           RouteHandler handler);
  RouteMatch match(const std::string& method, const std::string& path) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace qb
