// The service's own view of one HTTP exchange, free of the network library so that
// everything above the connection layer compiles quickly and can be tested without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // Values and member names its JSON body may hold (its route's bound); 0: the service's.
  size_t max_json_nodes = 0;
  // The connection measured the body already and found it sound JSON within that bound, so
  // reading it only has to build it (util/bounded_json.h).
  bool json_measured = false;

  // The first header with this lower-case name, or empty.
  const std::string& header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// The rest of a body too large to hold in memory at once, made piece by piece while it is
// sent: the connection asks for the next piece only once the one before is written, so a
// client that doesn't read holds one piece at most. Used by one connection at a time; may
// block on storage.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The whole body's length, first piece included, when known before it is made: it is sent
  // as Content-Length. nullopt sends the body in chunks.
  virtual std::optional<uint64_t> total_length() const = 0;
  // The next piece; empty once the body is complete, and only then. Throws when the rest
  // can't be made: the connection then ends with the body cut short, which the client sees.
  virtual std::string next_piece() = 0;
};

// About how much a body source hands out at once: little for each of many slow readers to
// hold, yet few reads of storage for a large body.
constexpr size_t kBodyPieceBytes = 1024 * 1024;

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the whole body; with `more_body`, its first piece
  // The rest of a body too large to hold, made while it is sent (the first piece, made while
  // the answer was decided, can still turn into an error answer; the rest no longer can).
  std::shared_ptr<BodySource> more_body;
  std::string route = "unmatched";  // the route pattern, for logs and metrics

  void set_header(const std::string& name, const std::string& value);
};

// Splits a request target into path and query.
void split_target(HttpRequest& request);

// The value of one query parameter, percent-decoded; nullopt when absent or malformed.
std::optional<std::string> query_param(const std::string& query, const std::string& name);

}  // namespace qb
