// Unsigned pages: a cartridge's share page, the program's icon and the legal texts.
#include "net/responses.h"
#include "releases/release_folder.h"
#include "routes/cartridge_json.h"
#include "routes/favicon.h"
#include "routes/html_page.h"
#include "routes/legal_texts.h"
#include "routes/route_context.h"
#include "util/clock.h"
#include "util/ids.h"

namespace qb {
namespace {

// ?join=CODE of a room invite, when it is a well-formed code.
std::string join_code(const std::string& query) {
  size_t at = 0;
  while (at < query.size()) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(at, amp - at);
    if (pair.rfind("join=", 0) == 0) {
      std::string code = pair.substr(5);
      bool ok = !code.empty() && code.size() <= 32;
      for (char c : code) {
        ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-');
      }
      return ok ? code : "";
    }
    at = amp + 1;
  }
  return "";
}

// The package's demo in a frame, when the published version has one. The frame may run
// nothing (an empty sandbox), and its file comes with the sandboxing CSP of every cartridge
// file, so a hostile copy's demo can't script this page or the service's origin.
std::string demo_frame(CartridgeStore& cartridges, const PathSigner& paths, const Cartridge& c,
                       int64_t now_ms) {
  if (!cartridges.package_file(c.id, c.version, "demo/index.html")) return "";
  std::string token = paths.token({c.id, c.version, now_ms + PathSigner::kLifetimeMs});
  return "<iframe class=\"demo\" sandbox=\"\" loading=\"lazy\" title=\"" + html_escape(c.name) +
         " demo\" src=\"/f/" + html_escape(token) + "/demo/index.html\"></iframe>";
}

// "install Quillbin for Linux", linked to where the program is got: the operator's page, else
// the files of the newest release published here, else (nothing published) no link at all.
std::string install_words(const Config& config, const ReleaseFolder& releases) {
  const std::string words = "install Quillbin for Linux";
  if (!config.install_url.empty()) {
    return "<a href=\"" + html_escape(config.install_url) + "\">" + words + "</a>";
  }
  auto release = releases.newest_above(kDesktopTarget, kDesktopArch, "0.0.0");
  if (!release || release->files.empty()) return words;
  std::string links;
  for (const auto& file : release->files) {
    if (!links.empty()) links += " or ";
    links += "<a href=\"/releases/" + std::string(kDesktopTarget) + "/" + kDesktopArch + "/" +
             html_escape(release->version) + "/" + html_escape(file.name) + "\">" +
             (file.kind == "deb" ? "Debian package" : "AppImage") + "</a>";
  }
  return words + " (" + links + ")";
}

// The statement of reasons for a cartridge taken down after a report, as the shell shows it.
HttpResponse removal_page(const Cartridge& c) {
  std::string why = c.takedown_reason && !c.takedown_reason->empty()
                        ? *c.takedown_reason
                        : "It broke the rules for cartridges in our Terms.";
  return html_page(410, "Removed · Quillbin",
                   "<h1>" + html_escape(c.name) + " was removed</h1><p>We removed it on " +
                       format_time(*c.taken_down_at).substr(0, 10) +
                       " after a report.</p><p><b>Why:</b> " + html_escape(why) +
                       "</p><p class=\"muted\">It no longer opens for anyone, including copies "
                       "and share links. See the <a href=\"/terms\">Terms</a>.</p>");
}

}  // namespace

void add_page_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  const Config& config = context.config;
  const PathSigner& paths = context.paths;
  ReleaseFolder releases(config.data_dir + "/releases");

  router.add(
      "GET", "/s/{id}", Callers::kAnyone,
      [&stores, &config, &paths, releases](RequestContext& ctx) {
        const std::string& id = ctx.param("id");
        auto c = looks_like_id(id, "c_") ? stores.cartridges.find_cartridge(id) : std::nullopt;
        if (!c || c->version == 0) {
          return html_page(
              404, "Not found · Quillbin",
              "<h1>This cartridge isn't here</h1><p class=\"muted\">Its owner may have "
              "removed it from the cloud.</p>");
        }
        if (c->taken_down_at) return removal_page(*c);
        std::string name = html_escape(c->name);
        std::string join = join_code(ctx.request.query);
        std::string kind = join.empty() ? "add" : "join";
        std::string value = join.empty() ? c->id : join;
        std::string body;
        if (auto url = icon_url(*c); !url.empty()) {
          body += "<img class=\"icon\" src=\"" + html_escape(url) + "\" alt=\"\">";
        }
        body += "<h1>" + name + "</h1>";
        std::string demo = demo_frame(stores.cartridges, paths, *c, ctx.now_ms);
        body += join.empty() ? "<p>Someone shared <b>" + name +
                                   "</b> with you. Add it to your Quillbin and you "
                                   "get your own copy; your data stays yours.</p>"
                             : "<p>You're invited to a live room running <b>" + name + "</b>.</p>";
        body += "<p><a class=\"button\" href=\"quillbin://" + kind + "/" + html_escape(value) +
                "\">" + (join.empty() ? "Add to shelf" : "Join in Quillbin") + "</a></p>";
        body +=
            "<p class=\"muted\">Nothing opens? Then the Quillbin program isn't on this device "
            "yet: " +
            install_words(config, releases) + ", start it once, and come back to this page.";
        if (!config.web_dir.empty()) {
          body += " Or <a href=\"/app/#/" + kind + "/" + html_escape(value) +
                  "\">open it in this browser</a> instead.";
        }
        body += "</p>";
        body += demo;
        return html_page(200, c->name + " · Quillbin", body,
                         demo.empty() ? PageFrames::kNone : PageFrames::kOwnOrigin);
      });

  // The program's icon, where a browser looks for a page's icon.
  router.add("GET", "/favicon.ico", Callers::kAnyone, [](RequestContext&) {
    HttpResponse r = text_response(200, "image/x-icon", std::string(favicon_ico()));
    r.set_header("Cache-Control", "public, max-age=86400");
    return r;
  });

  for (const auto& text : legal_texts()) {
    router.add("GET", text.path, Callers::kAnyone, [&text](RequestContext&) {
      return html_page(200, text.title + " · Quillbin", text.html);
    });
  }
}

}  // namespace qb
