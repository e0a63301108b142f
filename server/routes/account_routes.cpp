// A person's own data: everything the service keeps about them as one download, and erasing
// all of it.
#include "net/responses.h"
#include "routes/cartridge_json.h"
#include "routes/route_context.h"
#include "util/bounded_json.h"
#include "util/clock.h"

namespace qb {

void add_account_routes(Router& router, RouteContext& context) {
  Storage& storage = context.storage;

  router.add("GET", "/v1/me/export", Callers::kPersonOnly, [&storage](RequestContext& ctx) {
    const std::string& id = ctx.device().person_id;
    auto person = storage.find_person(id);
    if (!person) throw StorageError("device without a person");
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& d : storage.devices_of(id)) {
      devices.push_back({{"key", d.key},
                         {"name", d.name},
                         {"role", d.role},
                         {"created_at", format_time(d.created_at)},
                         {"last_seen_at", format_time(d.last_seen_at)}});
    }
    nlohmann::json cartridges = nlohmann::json::array();
    for (const auto& c : storage.cartridges_of(id)) cartridges.push_back(cartridge_json(c));
    nlohmann::json store = nlohmann::json::object();
    for (const auto& [cart_key, item] : storage.store_items_of(id)) {
      if (item.value) store[cart_key][item.key] = parse_stored_json(*item.value);
    }
    nlohmann::json blocks = nlohmann::json::array();
    for (const auto& b : storage.blocks_of(id)) {
      blocks.push_back({{"person_id", b.person_id}, {"display_name", b.display_name}});
    }
    return json_response(
        200, {{"exported_at", format_time(ctx.now_ms)},
              {"person",
               {{"id", person->id},
                {"display_name", person->display_name},
                {"plan", person->plan},
                {"plan_status", person->plan_status}}},
              {"devices", devices},
              {"cartridges", cartridges},
              {"store", store},
              {"blocks", blocks}});
  });

  router.add("POST", "/v1/me/delete", Callers::kPersonOnly, [&storage](RequestContext& ctx) {
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response();
    if (body->value("confirm", "") != "DELETE") {
      return error_response(400, "confirm_needed",
                            "To delete everything, confirm with the word DELETE.");
    }
    storage.delete_person(ctx.device().person_id);
    return json_response(200, {{"ok", true}});
  });
}

}  // namespace qb
