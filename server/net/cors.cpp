#include "net/cors.h"

namespace qb {

void add_cors_headers(const HttpRequest& request, HttpResponse& response) {
  // No cookies or ambient credentials exist: a request proves itself by its signature, so
  // every origin may call. Echoing keeps origins such as "quillbin-app://localhost" working.
  const std::string& origin = request.header("origin");
  response.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
  response.set_header("Vary", "Origin");
  response.set_header("Access-Control-Allow-Headers",
                      "content-type, x-qb-key, x-qb-time, x-qb-nonce, x-qb-sig");
  response.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
}

HttpResponse preflight_response(const HttpRequest& request) {
  HttpResponse r;
  r.status = 204;
  r.content_type.clear();
  r.route = "OPTIONS *";
  r.set_header("Access-Control-Max-Age", "600");
  add_cors_headers(request, r);
  return r;
}

}  // namespace qb
