/*
 * Holds the fixed permission checks: a page qualifies only by its parsed scheme and host, and an
 * operation only by exact, case-sensitive membership in a compiled-in list.
 */
#include "permissions.h"

#include <glib.h>

#include <algorithm>

#include "product.h"

namespace quillbin {

namespace {

// Window and web-view changes (size, position, background colour ...) and ending the
// process are deliberately absent.
constexpr std::string_view kGranted[] = {
    "notification.is_permission_granted",
    "notification.request_permission",
    "notification.send",
    "opener.open_url",
    "links.get_current",
    "links.listen",
    "updater.check",
    "updater.download_and_install",
    "process.relaunch",
    "files.save_text",
};

}  // namespace

bool is_asset_page(std::string_view uri) {
  std::string text(uri);
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  return scheme && host && g_uri_get_userinfo(parsed) == nullptr && g_uri_get_port(parsed) == -1 &&
         kAssetScheme == scheme && kAssetHost == host;
}

bool is_granted(std::string_view operation) {
  return std::find(std::begin(kGranted), std::end(kGranted), operation) != std::end(kGranted);
}

std::string not_allowed(std::string_view operation) {
  return std::string(operation) + " not allowed";
}

}  // namespace quillbin
