/*
 * Derives the program's compiled-in update settings and its desktop application identifier from
 * the build's service address.
 */
#include "product.h"

#include <glib.h>

#include <cctype>
#include <vector>

namespace quillbin {

namespace {

std::string_view host_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
  // The host ends at the first path, query or fragment character; user info is dropped up to the
  // last '@', then a port after ':' is cut unless the host is a bracketed literal.
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) return url.substr(0, url.find(']') + 1);
  return url.substr(0, url.find(':'));
}

// An element of an application id holds [A-Za-z0-9_-] and doesn't start with a digit.
std::string as_element(std::string_view label) {
  std::string element;
  for (char c : label) {
    // Letters are lowercased, digits and '-' kept, anything else becomes '_'; "9Lives" becomes
    // "_9lives".
    element += (std::isalnum(static_cast<unsigned char>(c)) || c == '-')
                   ? static_cast<char>(std::tolower(c))
                   : '_';
  }
  if (element.empty() || std::isdigit(static_cast<unsigned char>(element[0])))
    element = "_" + element;
  return element;
}

}  // namespace

std::string_view update_public_key() { return QUILLBIN_UPDATE_KEY; }

std::string update_endpoint() {
#if QUILLBIN_DEV_UPDATE_KEY
  // Only in development-key builds, and only when the variable is non-empty, does the environment
  // override the compiled endpoint.
  if (const char* given = g_getenv("QUILLBIN_UPDATE_ENDPOINT"); given && *given) return given;
#endif
  // The double-brace placeholders stay in the returned text as literal characters.
  return std::string(kBuildApi) + "/updates/{{target}}/{{arch}}/{{current_version}}";
}

std::string application_identifier(std::string_view api) {
  std::vector<std::string_view> labels;
  std::string_view host = host_of(api);
  while (!host.empty()) {
    auto dot = host.find('.');
    // Empty labels from leading or doubled dots are skipped: "a..b" gives a and b.
    if (dot != 0) labels.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (labels.empty()) return "app.quillbin.shell";  // an id needs two elements at least
  std::string id;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) id += as_element(*it) + ".";
  return id + "shell";
}

}  // namespace quillbin
