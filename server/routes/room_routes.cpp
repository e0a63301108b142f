// Live rooms. Only the list exists so far, and it is empty: rooms come later.
#include "net/responses.h"
#include "routes/route_context.h"

namespace qb {

void add_room_routes(Router& router, RouteContext&) {
  router.add("GET", "/v1/rooms", Access::kSigned, [](RequestContext& ctx) {
    if (auto refusal = refuse_agent(ctx)) return *refusal;  // an agent never sees rooms
    return json_response(200, {{"rooms", nlohmann::json::array()}});
  });
}

}  // namespace qb
