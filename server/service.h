// The service above the connection layer: preflights, routing, authentication of signed
// routes, and turning failures into {error, message} answers.
#pragma once

#include <memory>

#include "auth/authenticator.h"
#include "auth/signature_verifier.h"
#include "config.h"
#include "metrics.h"
#include "net/request_handler.h"
#include "router.h"
#include "routes/route_context.h"
#include "storage/storage.h"

namespace qb {

class Service : public RequestHandler {
 public:
  Service(const Config& config, Storage& storage, Metrics& metrics);

  size_t body_limit(const std::string& method, const std::string& target) const override;
  HttpResponse handle(const HttpRequest& request) override;

  // Periodic upkeep: cartridges unopened for about six months leave the cloud. Run at start
  // and then every hour.
  void housekeeping();

 private:
  HttpResponse dispatch(const HttpRequest& request);

  const Config& config_;
  Storage& storage_;
  SignatureVerifier verifier_;
  Authenticator authenticator_;
  RouteContext routes_context_;
  Router router_;
};

}  // namespace qb
