// Live rooms. Only the list exists so far, and it is empty: rooms come later.
#include "net/responses.h"
#include "routes/route_context.h"

namespace qb {

void add_room_routes(Router& router, RouteContext&) {
  router.add("GET", "/v1/rooms", Callers::kPersonOnly, [](RequestContext&) {
    return json_response(200, {{"rooms", nlohmann::json::array()}});
  });
}

}  // namespace qb
