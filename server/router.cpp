/*
 * Splits request paths into segments and tests them against each route's pre-split pattern, in the
 * order the routes were added; the first route that matches both path and method wins. match also
 * remembers the first route whose path matched under another method, so a caller can tell a wrong
 * method from an unknown path.
 */
#include "router.h"

#include "net/responses.h"
#include "util/encoding.h"

namespace qb {
namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  // "/a/b" gives {"a","b"}, "/a/" gives {"a",""} and "/" gives {""}, because the loop runs once
  // more when start reaches path.size().
  size_t start = 1;  // paths begin with "/"
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Matches one route; fills params.
bool match_route(const Route& route, const std::vector<std::string>& parts, const std::string& path,
                 std::map<std::string, std::string>& params) {
  const auto& segs = route.segments;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& seg = segs[i];
    if (seg.rfind("{*", 0) == 0) {
      // The rest: everything after the first i segments and their slashes, undecoded.
      if (i >= parts.size()) return false;
      size_t pos = 0;
      // Each step moves pos past the next slash. For "/f/tok/x/y" with i = 2, pos goes 1, 3, 7, so
      // the rest is "x/y", still percent-encoded.
      for (size_t k = 0; k <= i; ++k) pos = path.find('/', pos) + 1;
      params[seg.substr(2, seg.size() - 3)] = path.substr(pos);
      return true;
    }
    if (i >= parts.size()) return false;
    if (seg.front() == '{') {
      // An empty segment, as from "/v1/blocks/", never fills a parameter.
      if (parts[i].empty()) return false;
      auto decoded = percent_decode(parts[i]);
      if (!decoded) return false;
      params[seg.substr(1, seg.size() - 2)] = *decoded;
    } else if (seg != parts[i]) {
      return false;
    }
  }
  // A path with more segments than the pattern fails here, after every pattern segment matched.
  return parts.size() == segs.size();
}

}  // namespace

const std::string& RequestContext::param(const std::string& name) const {
  // A static empty string, so the returned reference stays valid after the call when the name is
  // absent.
  static const std::string kEmpty;
  auto it = params.find(name);
  return it == params.end() ? kEmpty : it->second;
}

Route& Router::add(const std::string& method, const std::string& pattern, Callers callers,
                   RouteHandler handler) {
  Route route{method, pattern, callers, std::move(handler), 0, 0, false, split_path(pattern), {}};
  return routes_.emplace_back(std::move(route));
}

Route& Router::add_socket(const std::string& pattern, Callers callers, SocketHandler handler) {
  Route& route = add("GET", pattern, callers, [](RequestContext&) {
    return error_response(426, "upgrade_required", "This address is a WebSocket.");
  });
  route.socket = std::move(handler);
  return route;
}

RouteMatch Router::match(const std::string& method, const std::string& path) const {
  RouteMatch result;
  if (path.empty() || path[0] != '/') return result;
  auto parts = split_path(path);
  for (const auto& route : routes_) {
    std::map<std::string, std::string> params;
    if (!match_route(route, parts, path, params)) continue;
    if (route.method != method) {
      // Only the first route with this path under another method is kept.
      if (!result.same_path) result.same_path = &route;
      continue;
    }
    result.route = &route;
    result.params = std::move(params);
    // A full match clears any route remembered under another method.
    result.same_path = nullptr;
    return result;
  }
  return result;
}

}  // namespace qb
