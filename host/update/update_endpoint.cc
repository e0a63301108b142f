/*
 * Builds the update check's address from a template, and decides whether an address may be used
 * for updates; both go through GLib's URI functions. Each value is percent-encoded before it
 * replaces its placeholder.
 */
#include "update/update_endpoint.h"

#include <glib.h>

namespace quillbin {

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a value that itself contains the pattern is not
  // replaced again.
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
  std::string escaped(value);
  // No reserved characters are let through, so "1.2.0" stays as it is while a '/' or a space is
  // percent-encoded.
  g_autofree char* encoded = g_uri_escape_string(escaped.c_str(), nullptr, FALSE);
  std::string plain = "{{" + std::string(name) + "}}";
  replace_all(text, plain, encoded);
  // All four upper- and lower-case spellings of the encoded braces are tried.
  for (const char* open : {"%7B%7B", "%7b%7b"}) {
    for (const char* close : {"%7D%7D", "%7d%7d"})
      replace_all(text, std::string(open) + std::string(name) + close, encoded);
  }
}

}  // namespace

std::string fill_update_endpoint(std::string_view endpoint, std::string_view target,
                                 std::string_view arch, std::string_view current_version) {
  std::string url(endpoint);
  replace_placeholder(url, "target", target);
  replace_placeholder(url, "arch", arch);
  replace_placeholder(url, "current_version", current_version);
  return url;
}

bool is_update_address(std::string_view url) {
  std::string text(url);
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed || !g_uri_get_host(parsed)) return false;
  std::string scheme = g_uri_get_scheme(parsed), host = g_uri_get_host(parsed);
  if (scheme == "https") return !host.empty();
  return scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1");
}

}  // namespace quillbin
