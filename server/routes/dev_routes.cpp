// Development-only switches (registered only with --dev): set the calling person's plan so
// the shell's paid-plan paths can be tried without payments, and tell the page where this
// checkout's agent tool is, for the set-up command it shows.
#include <filesystem>

#include "net/responses.h"
#include "routes/room_plans.h"
#include "routes/route_context.h"
#include "util/clock.h"

namespace qb {

void add_dev_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  RouteContext& rc = context;
  router.add("POST", "/dev/plan", Callers::kPersonOnly, [&stores, &rc](RequestContext& ctx) {
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response(ctx.request);
    auto plan = from_text<Plan>(body->value("plan", ""));
    auto status = body->contains("status") ? from_text<PlanStatus>(body->value("status", ""))
                                           : PlanStatus::kActive;
    if (!plan) {
      return error_response(400, "bad_plan", "The plan must be " + quoted_texts<Plan>() + ".");
    }
    if (!status) {
      return error_response(400, "bad_plan",
                            "The status must be " + quoted_texts<PlanStatus>() + ".");
    }
    std::optional<int64_t> grace_until;
    if (status == PlanStatus::kGrace) grace_until = ctx.now_ms + 7LL * 24 * 3600 * 1000;
    stores.persons.set_plan(ctx.device().person_id, *plan, *status, grace_until);
    apply_plan_to_rooms(rc, ctx.device().person_id, ctx.now_ms);
    return json_response(
        200,
        {{"plan",
          {{"plan", to_text(*plan)},
           {"status", to_text(*status)},
           {"grace_until", grace_until ? nlohmann::json(format_time(*grace_until)) : nullptr}}}});
  });

  // The agent tool beside the served page in a checkout (web/ and mcp/ are siblings).
  router.add("GET", "/dev/agent-tool", Callers::kAnyone, [&rc](RequestContext&) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path tool;
    if (!rc.config.web_dir.empty()) {
      tool = fs::weakly_canonical(fs::absolute(rc.config.web_dir, ec) / ".." / "mcp" / "index.mjs",
                                  ec);
    }
    if (tool.empty() || ec || !fs::is_regular_file(tool, ec)) {
      return error_response(404, "no_agent_tool",
                            "This service's page isn't served from a checkout with mcp/.");
    }
    return json_response(200, {{"path", tool.string()}});
  });
}

}  // namespace qb
