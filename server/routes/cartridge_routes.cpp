// Cloud cartridges: make, upload versions, list, open, mark used, remove, share (meta, copy).
#include "net/responses.h"
#include "package/package_check.h"
#include "routes/cartridge_json.h"
#include "routes/own_cartridge.h"
#include "routes/quota.h"
#include "routes/route_context.h"
#include "util/clock.h"
#include "util/ids.h"
#include "util/text_rules.h"

namespace qb {
namespace {

// The limit handed to is_acceptable_name; the bad_name message states the same 60.
constexpr long kMaxCartridgeName = 60;

// The path's cartridge when the caller may open it: their own, or the one a room runs that
// they were let into (an agent never opens rooms).
std::optional<Cartridge> openable_cartridge(const Stores& stores, RequestContext& ctx) {
  // The caller's own cartridge is tried first, so an agent still opens its own. Only the room path
  // below is shut to agents.
  if (auto c = own_cartridge(stores.cartridges, ctx)) return c;
  const std::string& id = ctx.param("id");
  if (!looks_like_id(id, "c_") || ctx.device().role == DeviceRole::kAgent) return std::nullopt;
  for (const auto& l : stores.rooms.rooms_of(ctx.device().person_id)) {
    // Only a member status counts. Other statuses in a room running this cartridge do not open it.
    if (l.room.cartridge_id == id && l.my_status == MemberStatus::kMember) {
      return stores.cartridges.find_cartridge(id);
    }
  }
  return std::nullopt;
}

bool is_zip_type(const std::string& content_type) {
  // Parameters after ';' and trailing spaces are dropped, so "application/zip; x=y" gives
  // "application/zip". The comparison is exact and case-sensitive.
  std::string type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type == "application/zip" || type == "application/x-zip-compressed" ||
         type == "application/octet-stream";
}

// A cartridge as the person's shelf lists it: the record, and what the shelf says of it.
nlohmann::json shelf_json(const Stores& stores, const Cartridge& c, const std::string& me) {
  nlohmann::json one = cartridge_json(c);
  // The current version as the person counts the published ones (the versions list's number):
  // drafts, kept or undone, take service numbers that leave gaps.
  if (c.version > 0) {
    // With versions 1 published, 2 discarded and 3 published, and current version 3, shown is 2.
    int shown = 0;
    for (const auto& v : stores.cartridges.versions_of(c.id)) {
      shown += v.state == VersionState::kPublished && v.version <= c.version ? 1 : 0;
    }
    one["shown_version"] = shown;
  }
  // Whose cartridge a copy came from, so the shelf tells it from the one it copies: only
  // another person's, named, whose original is still there.
  auto original = c.copied_from ? stores.cartridges.find_cartridge(*c.copied_from) : std::nullopt;
  // No name is added for a copy of one's own cartridge, for one whose original is gone, or when
  // the owner has no display name.
  auto owner = original && original->person_id != me
                   ? stores.persons.find_person(original->person_id)
                   : std::nullopt;
  if (owner && !owner->display_name.empty()) one["copied_from_name"] = owner->display_name;
  return one;
}

}  // namespace

void add_cartridge_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  RouteContext& rc = context;

  router.add("POST", "/v1/cartridges", Callers::kAnyDevice, [&stores, &rc](RequestContext& ctx) {
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response(ctx.request);
    auto it = body->find("name");
    // The is_string test comes before each get<std::string>, so a non-string name is refused
    // instead of making get throw.
    if (it == body->end() || !it->is_string() || it->get<std::string>().empty() ||
        !is_acceptable_name(it->get<std::string>(), kMaxCartridgeName)) {
      return error_response(400, "bad_name",
                            "A cartridge needs a name: one line of at most 60 characters.");
    }
    // The cartridge count quota is checked before any record is created.
    if (auto full = refuse_more_cartridges(rc, ctx.device().person_id)) return *full;
    Cartridge c = stores.cartridges.create_cartridge(random_id("c_"), ctx.device().person_id,
                                                     it->get<std::string>(), ctx.now_ms);
    return json_response(201, cartridge_json(c));
  });

  router.add("GET", "/v1/cartridges", Callers::kAnyDevice, [&stores](RequestContext& ctx) {
    nlohmann::json list = nlohmann::json::array();
    const std::string& me = ctx.device().person_id;
    for (const auto& c : stores.cartridges.cartridges_of(me)) {
      list.push_back(shelf_json(stores, c, me));
    }
    return json_response(200, {{"cartridges", list}});
  });

  router
      .add("POST", "/v1/cartridges/{id}/versions", Callers::kAnyDevice,
           [&stores, &rc](RequestContext& ctx) {
             auto c = own_cartridge(stores.cartridges, ctx);
             if (!c) return not_on_shelf();
             if (c->taken_down_at) return taken_down(*c);
             if (!is_zip_type(ctx.request.header("content-type"))) {
               return error_response(415, "not_a_zip",
                                     "Send the package as a zip (application/zip).");
             }
             PackageRefusal refusal;
             auto package = check_package(ctx.request.body, rc.config.package, refusal);
             if (!package) return error_response(400, refusal.code, refusal.message);
             int64_t unpacked = 0;
             // The byte quota counts the unpacked file sizes, while add_version records the
             // uploaded zip's size.
             for (const auto& file : package->files)
               unpacked += static_cast<int64_t>(file.bytes.size());
             // Bytes are charged to the cartridge owner's share.
             if (auto full = refuse_more_bytes(rc, c->person_id, unpacked)) return *full;
             stores.cartridges.add_version(c->id, static_cast<int64_t>(ctx.request.body.size()),
                                           package->files, package->has_icon, ctx.now_ms);
             // The cartridge is read again so the response carries the new current version.
             return json_response(201, cartridge_json(*stores.cartridges.find_cartridge(c->id)));
           })
      .body_limit(context.config.max_package_bytes);

  router.add(
      "POST", "/v1/cartridges/{id}/open", Callers::kAnyDevice, [&stores, &rc](RequestContext& ctx) {
        auto c = openable_cartridge(stores, ctx);
        if (!c) return not_on_shelf();
        if (c->taken_down_at) return taken_down(*c);
        // The body must parse as a JSON object even when no version is asked for.
        auto body = json_object_body(ctx.request);
        if (!body) return bad_json_response(ctx.request);
        int version = c->version;
        if (auto it = body->find("version"); it != body->end()) {
          // Drafts are the owner's; a room's members open what the room runs. A discarded version
          // has no files left to open.
          auto wanted =
              it->is_number_integer() && it->get<int64_t>() >= 1 && it->get<int64_t>() <= 1'000'000
                  ? stores.cartridges.find_version(c->id, it->get<int>())
                  : std::nullopt;
          // A non-owner, such as a room member, gets 404 for any explicit version, even the
          // current one.
          if (c->person_id != ctx.device().person_id || !wanted ||
              wanted->state == VersionState::kDiscarded) {
            return error_response(404, "no_such_version",
                                  "That version of the cartridge doesn't exist.");
          }
          version = it->get<int>();
        }
        // Version 0 here can only be the current version of a cartridge that has no upload yet.
        if (version == 0) {
          return error_response(409, "no_version",
                                "Nothing has been uploaded for this cartridge yet.");
        }
        // The grant names the cartridge, the version and an expiry PathSigner::kLifetimeMs from
        // now. The file route checks all three from the token.
        FileGrant grant{c->id, version, ctx.now_ms + PathSigner::kLifetimeMs};
        std::string token = rc.paths.token(grant);
        // The path points at index.html, so relative files load under the same token.
        return json_response(200, {{"path", "/f/" + token + "/index.html"},
                                   {"version", version},
                                   {"expires_at", format_time(grant.expires_at_ms / 1000 * 1000)}});
      });

  router.add("POST", "/v1/cartridges/{id}/used", Callers::kAnyDevice,
             [&stores](RequestContext& ctx) {
               auto c = own_cartridge(stores.cartridges, ctx);
               if (!c) return not_on_shelf();
               // Since leaves_at derives from last_used_at, marking a cartridge used pushes its
               // departure 183 days past now.
               stores.cartridges.mark_used(c->id, ctx.now_ms);
               return json_response(200, cartridge_json(*stores.cartridges.find_cartridge(c->id)));
             });

  router.add("DELETE", "/v1/cartridges/{id}", Callers::kAnyDevice, [&stores](RequestContext& ctx) {
    auto c = own_cartridge(stores.cartridges, ctx);
    if (!c) return not_on_shelf();
    // Only the owner's own cartridge reaches delete.
    stores.cartridges.delete_cartridge(c->id);
    return json_response(200, {{"ok", true}});
  });

  // Anyone with a share link may read the name and take a copy.
  router.add(
      "GET", "/v1/cartridges/{id}/meta", Callers::kAnyDevice, [&stores](RequestContext& ctx) {
        const std::string& id = ctx.param("id");
        // There is no ownership check: any signed device holding the id reads the name, version
        // and icon.
        auto c = looks_like_id(id, "c_") ? stores.cartridges.find_cartridge(id) : std::nullopt;
        if (!c) return error_response(404, "not_found", "There's no such cartridge.");
        if (c->taken_down_at) return taken_down(*c);
        nlohmann::json meta = {{"id", c->id}, {"name", c->name}, {"version", c->version}};
        if (auto url = icon_url(*c); !url.empty()) meta["icon_url"] = url;
        return json_response(200, meta);
      });

  router.add(
      "POST", "/v1/cartridges/{id}/copy", Callers::kAnyDevice, [&stores, &rc](RequestContext& ctx) {
        const std::string& id = ctx.param("id");
        auto c = looks_like_id(id, "c_") ? stores.cartridges.find_cartridge(id) : std::nullopt;
        if (!c) return error_response(404, "not_found", "There's no such cartridge.");
        if (c->taken_down_at) return taken_down(*c);
        // A cartridge with no uploaded version has no files to copy.
        if (c->version == 0) {
          return error_response(409, "no_version", "That cartridge has nothing to copy yet.");
        }
        const std::string& person = ctx.device().person_id;
        if (auto full = refuse_more_cartridges(rc, person)) return *full;
        // A copy is refused once the person is full (it may pass the share by one package).
        if (auto full = refuse_more_bytes(rc, person, 0)) return *full;
        // The copy gets a fresh "c_" id and belongs to the caller.
        Cartridge copy = stores.cartridges.copy_cartridge(c->id, random_id("c_"),
                                                          ctx.device().person_id, ctx.now_ms);
        return json_response(201, cartridge_json(copy));
      });
}

}  // namespace qb
