// What the connection layer asks of the service above it.
#pragma once

#include <cstddef>
#include <string>

#include "net/http_message.h"

namespace qb {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;

  // The largest body this request may carry, decided from its head before the body is read,
  // so an oversized upload is refused without being buffered.
  virtual size_t body_limit(const std::string& method, const std::string& target) const = 0;

  // Answers one whole request. Runs on a network thread; may block on storage.
  virtual HttpResponse handle(const HttpRequest& request) = 0;
};

}  // namespace qb
