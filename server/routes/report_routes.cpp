// Reports of cartridges by people who aren't their owners. The owner is never told who
// reported; the operators act on them with "quillbin-server admin".
#include <array>

#include "net/responses.h"
#include "routes/route_context.h"
#include "util/ids.h"
#include "util/text_rules.h"

namespace qb {
namespace {

constexpr std::array<const char*, 7> kReasons = {"scam",    "harmful", "sexual", "hate",
                                                 "illegal", "spam",    "other"};
constexpr long kMaxDetails = 500;
constexpr size_t kMaxRoomId = 64;

bool is_reason(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  for (const char* r : kReasons) {
    if (value == r) return true;
  }
  return false;
}

// A room id as rooms give them: short, of letters, digits, "_" and "-".
bool is_room_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxRoomId) return false;
  for (char ch : id) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void add_report_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;

  router.add("POST", "/v1/reports", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response(ctx.request);
    auto cart = body->find("cartridge_id");
    auto c =
        cart != body->end() && cart->is_string() && looks_like_id(cart->get<std::string>(), "c_")
            ? stores.cartridges.find_cartridge(cart->get<std::string>())
            : std::nullopt;
    if (!c) return error_response(404, "not_found", "There's no such cartridge.");
    if (c->person_id == ctx.device().person_id) {
      return error_response(400, "own_cartridge", "You can't report your own cartridge.");
    }
    auto reason = body->find("reason");
    if (reason == body->end() || !is_reason(*reason)) {
      return error_response(400, "bad_reason", "Pick a reason for the report.");
    }
    Report report;
    if (auto room = body->find("room_id"); room != body->end()) {
      if (!room->is_string() || !is_room_id(room->get<std::string>())) {
        return error_response(400, "bad_room", "room_id names a live room.");
      }
      // Only a room the reporter is in (or waiting for) can be named: a report never points
      // the operators at a room nobody reporting could see.
      const std::string& id = room->get<std::string>();
      if (!stores.rooms.find_room(id) || !stores.rooms.room_status(id, ctx.device().person_id)) {
        return error_response(404, "no_such_room",
                              "room_id must name a room you are in; there's no such room for you.");
      }
      report.room_id = id;
    }
    if (auto details = body->find("details"); details != body->end()) {
      long n = details->is_string() ? count_characters(details->get<std::string>()) : -1;
      if (n < 0 || n > kMaxDetails) {
        return error_response(400, "bad_details", "Details are text of at most 500 characters.");
      }
      report.details = details->get<std::string>();
    }
    report.id = random_id("rp_");
    report.cartridge_id = c->id;
    report.reporter_id = ctx.device().person_id;
    report.reason = reason->get<std::string>();
    report.created_at = ctx.now_ms;
    stores.reports.add_report(report);
    return json_response(200, {{"ok", true}});
  });
}

}  // namespace qb
