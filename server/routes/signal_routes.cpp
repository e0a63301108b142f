// Signals: anonymous counts of interest in what isn't open yet. Nothing about the sender is
// read or kept; only the fixed pairs of kind and detail are counted, so /metrics stays small.
#include <array>
#include <utility>

#include "net/responses.h"
#include "routes/route_context.h"

namespace qb {
namespace {

constexpr std::array<std::pair<const char*, const char*>, 2> kSignals = {{
    {"soon", "publish"},
    {"soon", "live_room"},
}};

}  // namespace

void add_signal_routes(Router& router, RouteContext& context) {
  router.add(
      "POST", "/v1/signals", Callers::kAnyone, [&metrics = context.metrics](RequestContext& ctx) {
        auto body = json_object_body(ctx.request);
        if (!body) return bad_json_response(ctx.request);
        auto kind = body->find("kind");
        auto detail = body->find("detail");
        for (const auto& [k, d] : kSignals) {
          if (kind != body->end() && detail != body->end() && *kind == k && *detail == d) {
            metrics.record_signal(k, d);
            return json_response(200, {{"ok", true}});
          }
        }
        return error_response(400, "unknown_signal", "That isn't a signal this service counts.");
      });
}

}  // namespace qb
