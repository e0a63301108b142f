// A cartridge's files under their signed path, and the icons of its published versions
// unsigned. Every file goes out with a sandboxing CSP and nosniff: the files are other people's
// code and must never run with the service's origin, even when someone opens such an address
// directly.
#include "common/content_type.h"
#include "net/responses.h"
#include "package/package_check.h"
#include "routes/route_context.h"
#include "routes/stored_file_body.h"
#include "util/encoding.h"
#include "util/ids.h"

namespace qb {
namespace {

using quillbin::common::content_type_for;

constexpr const char* kCartridgeCsp =
    "sandbox allow-scripts allow-forms allow-modals allow-popups allow-downloads";
// An icon is a picture: nothing in it may run or load anything.
constexpr const char* kIconCsp = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

HttpResponse file_response(std::string bytes, const std::string& path, const char* csp) {
  HttpResponse r = text_response(200, content_type_for(path), std::move(bytes));
  r.set_header("Content-Security-Policy", csp);
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Referrer-Policy", "no-referrer");
  return r;
}

// A refusal is never cached: a file that was taken down or expired must not keep showing.
HttpResponse with_nosniff(HttpResponse r) {
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Cache-Control", "no-store");
  return r;
}

}  // namespace

void add_cartridge_file_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  RouteContext& rc = context;

  router
      .add("GET", "/f/{token}/{*file}", Callers::kAnyone,
           [&stores, &rc](RequestContext& ctx) {
             FileGrant grant;
             switch (rc.paths.check(ctx.param("token"), ctx.now_ms, grant)) {
               case GrantCheck::kInvalid:
                 return with_nosniff(
                     error_response(403, "bad_path", "This cartridge address isn't valid."));
               case GrantCheck::kExpired:
                 return with_nosniff(error_response(
                     403, "expired_path",
                     "This cartridge address has expired. Open the cartridge again."));
               case GrantCheck::kValid:
                 break;
             }
             auto c = stores.cartridges.find_cartridge(grant.cartridge_id);
             if (!c)
               return with_nosniff(error_response(404, "not_found", "This cartridge is gone."));
             if (c->taken_down_at) {
               return with_nosniff(
                   error_response(410, "taken_down", "This cartridge was removed after a report."));
             }
             auto file = percent_decode(ctx.param("file"));
             if (!file)
               return with_nosniff(
                   error_response(404, "no_such_file", "There's no such file in this cartridge."));
             if (file->empty() || file->back() == '/') *file += "index.html";
             // Within one version a file never changes.
             std::string etag =
                 "\"" + grant.cartridge_id + "." + std::to_string(grant.version) + "\"";
             if (ctx.request.header("if-none-match") == etag) {
               HttpResponse not_modified = text_response(304, "", "");
               not_modified.set_header("Cache-Control", "private, no-cache");
               not_modified.set_header("ETag", etag);
               return not_modified;
             }
             auto stored =
                 is_safe_package_path(*file)
                     ? stores.cartridges.package_file_body(grant.cartridge_id, grant.version, *file)
                     : std::nullopt;
             HttpResponse r = file_response("", *file, kCartridgeCsp);
             if (!stored || !put_stored_file_body(stores.cartridges, *stored, r)) {
               return with_nosniff(
                   error_response(404, "no_such_file", "There's no such file in this cartridge."));
             }
             // Kept, but asked about again on each use: an expired address or a take-down shows at
             // once, and a file the browser already has costs a 304.
             r.set_header("Cache-Control", "private, no-cache");
             r.set_header("ETag", etag);
             return r;
           })
      .keep_path_out_of_log();

  router.add("GET", "/icons/{id}/{file}", Callers::kAnyone, [&stores](RequestContext& ctx) {
    const std::string& id = ctx.param("id");
    const std::string& file = ctx.param("file");
    int version = 0;
    bool ok = looks_like_id(id, "c_") && file.size() > 4 && file.size() < 12 &&
              file.compare(file.size() - 4, 4, ".svg") == 0;
    for (size_t i = 0; ok && i + 4 < file.size(); ++i) {
      ok = file[i] >= '0' && file[i] <= '9';
      version = version * 10 + (file[i] - '0');
    }
    auto c = ok ? stores.cartridges.find_cartridge(id) : std::nullopt;
    // Only what was published is public: a draft is its owner's until kept, and its icon is
    // seen through the draft's signed path like the rest of its files.
    auto v = c && !c->taken_down_at ? stores.cartridges.find_version(id, version) : std::nullopt;
    auto bytes = v && v->state == VersionState::kPublished
                     ? stores.cartridges.package_file(id, version, "icon.svg")
                     : std::nullopt;
    if (!bytes) return with_nosniff(error_response(404, "not_found", "There's no such icon."));
    HttpResponse r = file_response(std::move(*bytes), "icon.svg", kIconCsp);
    // Short, so an icon of a cartridge taken down stops showing soon.
    r.set_header("Cache-Control", "public, max-age=600");
    return r;
  });
}

}  // namespace qb
