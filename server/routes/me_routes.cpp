// The person behind the calling device: GET and POST /v1/me, and the device's own name.
#include "net/responses.h"
#include "routes/route_context.h"
#include "studio/allowance.h"
#include "util/clock.h"
#include "util/text_rules.h"

namespace qb {
namespace {

constexpr long kMaxDisplayName = 40;

nlohmann::json me_record(const Config& config, const Stores& stores, const Device& device) {
  auto person = stores.persons.find_person(device.person_id);
  if (!person) throw StorageError("device without a person: " + device.key);
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& d : stores.persons.devices_of(person->id)) {
    devices.push_back({{"key", d.key},
                       {"name", d.name},
                       {"role", to_text(d.role)},
                       {"last_seen_at", format_time(d.last_seen_at)}});
  }
  return {
      {"person", {{"id", person->id}, {"display_name", person->display_name}}},
      {"device", device.key},
      {"role", to_text(device.role)},
      {"devices", devices},
      {"plan",
       {{"plan", to_text(person->plan)},
        {"status", to_text(person->plan_status)},
        {"grace_until",
         person->grace_until ? nlohmann::json(format_time(*person->grace_until)) : nullptr}}},
      {"ai", allowance_json(ai_allowance(config, stores.edits, *person))},
  };
}

}  // namespace

void add_me_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  const Config& config = context.config;
  router.add("GET", "/v1/me", Callers::kAnyDevice, [&stores, &config](RequestContext& ctx) {
    return json_response(200, me_record(config, stores, ctx.device()));
  });

  router.add("POST", "/v1/me", Callers::kPersonOnly, [&stores, &config](RequestContext& ctx) {
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response(ctx.request);
    auto it = body->find("display_name");
    if (it == body->end() || !it->is_string()) {
      return error_response(400, "bad_display_name", "Send the name as display_name, a text.");
    }
    // Spaces around a name are never meant; a name of spaces alone would show as nothing.
    std::string_view typed = it->get_ref<const std::string&>();
    size_t first = typed.find_first_not_of(' ');
    std::string name(first == std::string_view::npos
                         ? std::string_view()
                         : typed.substr(first, typed.find_last_not_of(' ') - first + 1));
    if (name.empty()) {
      return error_response(400, "empty_display_name", "Type a name: it can't be only spaces.");
    }
    if (!is_acceptable_name(name, kMaxDisplayName)) {
      return error_response(400, "bad_display_name",
                            "A name is one line of at most 40 characters.");
    }
    stores.persons.set_display_name(ctx.device().person_id, name);
    return json_response(200, me_record(config, stores, ctx.device()));
  });

  // A device names itself once ("Linux PC"), so the person's other devices don't list it as
  // "Device": the first device of a person is made without a name, a linked one names itself
  // as it claims the link. A name it has already stays.
  router.add("POST", "/v1/me/device", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response(ctx.request);
    auto it = body->find("name");
    std::string name = it != body->end() && it->is_string() ? it->get<std::string>() : "";
    if (name.find_first_not_of(' ') == std::string::npos ||
        !is_acceptable_name(name, kMaxDeviceName)) {
      return error_response(400, "bad_device_name",
                            "A device name is one line of at most 60 characters, not only spaces.");
    }
    bool named = stores.persons.name_unnamed_device(ctx.device().key, name);
    return json_response(200, {{"named", named}});
  });
}

}  // namespace qb
