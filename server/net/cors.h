// Cross-origin answers: the shell calls the service from the desktop program's own scheme
// and from ordinary web pages, with signed headers that need a preflight.
#pragma once

#include "net/http_message.h"

namespace qb {

// Adds the CORS headers to any answer, echoing the request's Origin.
void add_cors_headers(const HttpRequest& request, HttpResponse& response);

// The answer to an OPTIONS preflight.
HttpResponse preflight_response(const HttpRequest& request);

}  // namespace qb
