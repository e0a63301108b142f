// The service's own view of one HTTP exchange, free of the network library so that
// everything above the connection layer compiles quickly and can be tested without sockets.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qb {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // exactly as the request line carries it: path and query
  std::string path;    // the target before "?", still percent-encoded
  std::string query;   // after "?", without it; empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string remote_address;  // the peer's IP address as text

  // The first header with this lower-case name, or empty.
  const std::string& header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string route = "unmatched";  // the route pattern, for logs and metrics

  void set_header(const std::string& name, const std::string& value);
};

// Splits a request target into path and query.
void split_target(HttpRequest& request);

// The value of one query parameter, percent-decoded; nullopt when absent or malformed.
std::optional<std::string> query_param(const std::string& query, const std::string& name);

}  // namespace qb
