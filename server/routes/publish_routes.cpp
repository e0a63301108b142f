// The publishing wait-list: a person's cartridge waiting, per target, for publishing as an app
// of its own to open.
#include <algorithm>
#include <array>

#include "net/responses.h"
#include "routes/route_context.h"
#include "util/contact_shape.h"
#include "util/ids.h"
#include "util/text_rules.h"

namespace qb {
namespace {

// A request may name at most five targets, the size of this array; a repeated target counts toward
// that limit.
constexpr std::array<const char*, 5> kTargets = {"ios", "android", "macos", "windows", "linux"};
constexpr long kMaxAppName = 60;
constexpr long kMaxContact = 200;

HttpResponse refuse(const std::string& code, const std::string& message) {
  return error_response(400, code, message);
}

}  // namespace

void add_publish_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;

  // The person decides where their cartridge goes and whom to contact; an agent may not.
  router.add(
      "POST", "/v1/cartridges/{id}/publish", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
        // An unknown id and another person's cartridge give the same 404, so the answer doesn't
        // reveal whether the cartridge exists.
        const std::string& id = ctx.param("id");
        auto c = looks_like_id(id, "c_") ? stores.cartridges.find_cartridge(id) : std::nullopt;
        if (!c || c->person_id != ctx.device().person_id) {
          return error_response(404, "not_found", "That cartridge isn't on your shelf.");
        }
        auto body = json_object_body(ctx.request);
        if (!body) return bad_json_response(ctx.request);

        auto targets = body->find("targets");
        // An empty list and a list longer than five are refused with the same code as an unknown
        // target.
        if (targets == body->end() || !targets->is_array() || targets->empty() ||
            targets->size() > kTargets.size()) {
          return refuse("bad_targets", "Pick at least one place to publish.");
        }
        std::vector<WaitlistEntry> entries;
        for (const auto& t : *targets) {
          bool known = t.is_string() && std::find(kTargets.begin(), kTargets.end(),
                                                  t.get<std::string>()) != kTargets.end();
          // One unknown target refuses the whole request, and nothing has been stored yet.
          if (!known)
            return refuse("bad_targets", "Targets are ios, android, macos, windows and linux.");
          WaitlistEntry e;
          e.cartridge_id = c->id;
          e.target = t.get<std::string>();
          // The owner is taken from the cartridge, which the check above tied to the caller's
          // person.
          e.person_id = c->person_id;
          e.created_at = e.updated_at = ctx.now_ms;
          entries.push_back(std::move(e));
        }

        // Without app_name, the entries carry the cartridge's name.
        std::string app_name = c->name;
        if (auto it = body->find("app_name"); it != body->end()) {
          // An empty app_name is refused rather than falling back to the cartridge's name.
          if (!it->is_string() || it->get<std::string>().empty() ||
              !is_acceptable_name(it->get<std::string>(), kMaxAppName)) {
            return refuse("bad_app_name", "The app's name is one line of at most 60 characters.");
          }
          app_name = it->get<std::string>();
        }
        // Without contact, the entries keep an empty string, which the export leaves out.
        std::string contact;
        if (auto it = body->find("contact"); it != body->end()) {
          if (!it->is_string() || !is_acceptable_name(it->get<std::string>(), kMaxContact)) {
            return refuse("bad_contact", "The contact is one line of at most 200 characters.");
          }
          // The shape check runs only after the length check above has passed.
          if (!is_contact_shape(it->get<std::string>())) {
            return refuse("bad_contact",
                          "That doesn't look like an email address or a phone number.");
          }
          contact = it->get<std::string>();
        }
        // app_name and contact are filled in only after every target has been checked, because all
        // the entries share them.
        for (auto& e : entries) {
          e.app_name = app_name;
          e.contact = contact;
        }
        // All the entries reach the store in a single call.
        stores.reports.join_waitlist(entries);
        return json_response(200, {{"ok", true}});
      });
}

}  // namespace qb
