// Liveness and counters for whoever runs the service.
#include "net/responses.h"
#include "routes/route_context.h"

namespace qb {

void add_health_routes(Router& router, RouteContext& context) {
  router.add("GET", "/healthz", Callers::kAnyone, [&stores = context.stores](RequestContext&) {
    // Touches storage, so a service whose database is gone doesn't report itself healthy.
    stores.persons.find_person("p_0");
    return json_response(200, {{"ok", true}});
  });
  router.add("GET", "/metrics", Callers::kAnyone, [&metrics = context.metrics](RequestContext&) {
    return text_response(200, "text/plain; version=0.0.4; charset=utf-8", metrics.render());
  });
}

}  // namespace qb
