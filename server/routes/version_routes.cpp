// A cartridge's versions as its owner sees them: keep or discard a draft, the history, going
// back to an earlier version, and reading a version's files (what an agent works from).
#include "net/responses.h"
#include "routes/own_cartridge.h"
#include "routes/route_context.h"
#include "studio/change_set.h"
#include "util/clock.h"

namespace qb {
namespace {

// A version number from the path or a body: 1 to a million.
std::optional<int> version_number(const nlohmann::json& value) {
  // Only a JSON integer passes, so 2.0 or "2" is refused. The value is range-checked as int64
  // before narrowing to int.
  if (!value.is_number_integer()) return std::nullopt;
  int64_t v = value.get<int64_t>();
  if (v < 1 || v > 1'000'000) return std::nullopt;
  return static_cast<int>(v);
}

// At most seven digits and nothing else, so stoll can neither throw nor overflow. "0000012"
// becomes 12; "1000001" passes the text check but fails the range check, and "0" fails it too.
std::optional<int> version_param(const std::string& text) {
  if (text.empty() || text.size() > 7 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return version_number(std::stoll(text));
}

HttpResponse no_such_draft() {
  return error_response(404, "no_such_draft",
                        "That draft isn't waiting any more: it was kept or undone already.");
}

}  // namespace

void add_version_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;

  // One route per act, sharing one handler. Each lambda captures its own keep by value, so the two
  // routes call different store methods.
  for (const char* act : {"keep", "discard"}) {
    const bool keep = std::string(act) == "keep";
    router.add("POST", std::string("/v1/cartridges/{id}/versions/{version}/") + act,
               Callers::kAnyDevice, [&stores, keep](RequestContext& ctx) {
                 auto c = own_cartridge(stores.cartridges, ctx);
                 if (!c) return not_on_shelf();
                 if (c->taken_down_at) return taken_down(*c);
                 auto v = version_param(ctx.param("version"));
                 // A malformed version number answers exactly like a draft that was already kept
                 // or discarded.
                 if (!v) return no_such_draft();
                 bool done = keep ? stores.cartridges.keep_draft(c->id, *v, ctx.now_ms)
                                  : stores.cartridges.discard_draft(c->id, *v, ctx.now_ms);
                 if (!done) return no_such_draft();
                 // The cartridge is looked up again after the change, so current reports the
                 // stored version after keeping or discarding.
                 return json_response(
                     200,
                     {{"ok", true}, {"current", stores.cartridges.find_cartridge(c->id)->version}});
               });
  }

  router.add("GET", "/v1/cartridges/{id}/history", Callers::kAnyDevice,
             [&stores](RequestContext& ctx) {
               // Unlike the other routes here, history answers even for a taken-down cartridge.
               auto c = own_cartridge(stores.cartridges, ctx);
               if (!c) return not_on_shelf();
               nlohmann::json list = nlohmann::json::array();
               for (const auto& v : stores.cartridges.versions_of(c->id)) {
                 // Discarded versions are left out; drafts are listed with draft set to true.
                 if (v.state == VersionState::kDiscarded) continue;
                 list.push_back({{"version", v.version},
                                 {"draft", v.state == VersionState::kDraft},
                                 {"summary", v.summary},
                                 {"created_at", format_time(v.created_at)}});
               }
               return json_response(200, {{"versions", list}, {"current", c->version}});
             });

  router.add(
      "POST", "/v1/cartridges/{id}/restore", Callers::kAnyDevice, [&stores](RequestContext& ctx) {
        auto c = own_cartridge(stores.cartridges, ctx);
        if (!c) return not_on_shelf();
        if (c->taken_down_at) return taken_down(*c);
        auto body = json_object_body(ctx.request);
        if (!body) return bad_json_response(ctx.request);
        // A missing version field becomes JSON null, which version_number refuses. That, a bad
        // number and a failed restore all answer the same 404.
        auto v = version_number(body->value("version", nlohmann::json()));
        if (!v || !stores.cartridges.restore_version(c->id, *v)) {
          return error_response(404, "no_such_version",
                                "There's no published version with that number to go back to.");
        }
        return json_response(200, {{"ok", true}, {"current", *v}});
      });

  // ?version=N, or the version everyone has.
  router.add("GET", "/v1/cartridges/{id}/files", Callers::kAnyDevice,
             [&stores](RequestContext& ctx) {
               auto c = own_cartridge(stores.cartridges, ctx);
               if (!c) return not_on_shelf();
               if (c->taken_down_at) return taken_down(*c);
               // Without ?version this is the cartridge's current version, where 0 means nothing
               // was uploaded yet and answers 409.
               int version = c->version;
               if (auto q = query_param(ctx.request.query, "version")) {
                 auto v = version_param(*q);
                 // A malformed query skips the lookup and answers 404, like a missing or discarded
                 // version. Drafts can be read.
                 auto found = v ? stores.cartridges.find_version(c->id, *v) : std::nullopt;
                 if (!found || found->state == VersionState::kDiscarded) {
                   return error_response(404, "no_such_version",
                                         "That version of the cartridge doesn't exist.");
                 }
                 version = *v;
               }
               if (version == 0) {
                 return error_response(409, "no_version",
                                       "Nothing has been uploaded for this cartridge yet.");
               }
               return json_response(
                   200, {{"id", c->id},
                         {"name", c->name},
                         {"version", version},
                         {"files", files_json(stores.cartridges.package_files(c->id, version))}});
             });
}

}  // namespace qb
