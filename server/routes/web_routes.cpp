// The shell page served from a folder at /app/ (--web DIR), for tests and for people without
// the desktop program. Only plain relative names are served, and only from inside the folder:
// no "..", and no link that leads out of it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/content_type.h"
#include "net/responses.h"
#include "package/package_check.h"
#include "routes/route_context.h"
#include "util/encoding.h"

namespace qb {
namespace {

using quillbin::common::content_type_for;

namespace fs = std::filesystem;

constexpr uintmax_t kMaxWebFile = 64 * 1024 * 1024;

HttpResponse redirect(const std::string& to) {
  HttpResponse r;
  r.status = 301;
  r.content_type.clear();
  r.set_header("Location", to);
  return r;
}

HttpResponse not_here() {
  return error_response(404, "not_found", "There's nothing at this address.");
}

// A Host header that can stand in an address as it is: a name or address and an optional port.
bool is_plain_host(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// The address the served page must call: the configured public one, else the one this
// request came to.
std::string page_api(const Config& config, const HttpRequest& request) {
  if (!config.public_url.empty()) return config.public_url;
  const std::string& host = request.header("host");
  return is_plain_host(host) ? "http://" + host : "";
}

}  // namespace

void add_web_routes(Router& router, RouteContext& context) {
  if (context.config.web_dir.empty()) return;
  std::error_code ec;
  fs::path root = fs::weakly_canonical(context.config.web_dir, ec);

  router.add("GET", "/app", Callers::kAnyone, [](RequestContext&) { return redirect("/app/"); });

  // The page's env.js names this service, so the page talks to the service that served it.
  router.add(
      "GET", "/app/env.js", Callers::kAnyone, [&config = context.config](RequestContext& ctx) {
        std::string api = page_api(config, ctx.request);
        if (api.empty())
          return error_response(400, "bad_host", "The request's Host header isn't an address.");
        std::string quoted = nlohmann::json(api).dump();
        HttpResponse r = text_response(200, "text/javascript; charset=utf-8",
                                       "export const BUILD_API = " + quoted +
                                           ";\n"
                                           "export const PAGE_API = " +
                                           quoted + ";\n");
        r.set_header("Cache-Control", "no-cache");
        r.set_header("X-Content-Type-Options", "nosniff");
        return r;
      });

  router.add("GET", "/app/{*file}", Callers::kAnyone, [root](RequestContext& ctx) {
    auto name = percent_decode(ctx.param("file"));
    if (!name) return not_here();
    if (name->empty() || name->back() == '/') *name += "index.html";
    if (!is_safe_package_path(*name)) return not_here();
    std::error_code ec;
    fs::path file = fs::weakly_canonical(root / *name, ec);
    if (ec) return not_here();
    auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (end != root.end()) return not_here();  // a link led outside the folder
    if (fs::is_directory(file, ec)) return redirect(ctx.request.path + "/");
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxWebFile) return not_here();
    std::ifstream in(file, std::ios::binary);
    if (!in) return not_here();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    HttpResponse r = text_response(200, content_type_for(file.filename().string()), bytes.str());
    r.set_header("Cache-Control", "no-cache");
    r.set_header("X-Content-Type-Options", "nosniff");
    return r;
  });
}

}  // namespace qb
