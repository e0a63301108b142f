/*
 * Decides whether a URL may be opened by parsing it into scheme, host, port, path and the
 * query-and-fragment rest, normalizing each part, and testing the result against two base
 * addresses. parse refuses malformed or unusual text outright. normal_path resolves dot segments
 * the way a browser reads them, so a path cannot climb out of its base. under parses the base with
 * the same rules and compares part by part. allowed_url returns the re-serialized form, so the
 * text handed on is the text that was checked, not the caller's original.
 */
#include "opener_policy.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quillbin {

namespace {

constexpr std::string_view kLocalPattern = "http://localhost:8790";

struct Url {
  std::string scheme, host, port, path, rest;  // port empty for the scheme's default
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Any byte up to and including space, any byte from DEL up (so every non-ASCII byte), and any
// backslash makes the whole URL refused.
bool plain_characters(std::string_view url) {
  return std::all_of(url.begin(), url.end(),
                     [](unsigned char c) { return c > 0x20 && c < 0x7f && c != '\\'; });
}

bool well_formed_escapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A percent sign needs two hex digits right after it: a trailing "%4" or a "%zz" refuses the
    // whole text.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

// "." and "..", also written with %2e, as a browser reads them.
int dots_in_segment(std::string_view segment) {
  std::string s = lower(segment);
  if (s == "." || s == "%2e") return 1;
  if (s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e") return 2;
  return 0;
}

std::optional<std::string> normal_path(std::string_view path) {
  if (path.empty()) return "/";
  std::string lowered = lower(path);
  // Encoded slashes and backslashes are refused outright, since a reader that decodes them would
  // see segments the split below never made.
  if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos)
    return std::nullopt;
  std::vector<std::string_view> in, out;
  // The path begins with '/', so splitting what follows gives the segments; "/a//b/" gives a,
  // empty, b, empty, and empty segments are kept.
  for (std::string_view rest = path.substr(1);;) {
    auto slash = rest.find('/');
    in.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (size_t i = 0; i < in.size(); ++i) {
    bool last = i + 1 == in.size();
    int dots = dots_in_segment(in[i]);
    // A ".." at the root has nothing to pop and is dropped; "/a/b/../c" pushes a and b, pops b,
    // then pushes c, and joins to "/a/c".
    if (dots == 2 && !out.empty()) out.pop_back();
    if (dots == 0) out.push_back(in[i]);
    else if (last) out.push_back("");  // "/a/.." names the folder "/"
  }
  std::string joined;
  for (auto segment : out) joined += "/" + std::string(segment);
  return joined.empty() ? "/" : joined;
}

std::optional<Url> parse(std::string_view text) {
  if (!plain_characters(text) || !well_formed_escapes(text)) return std::nullopt;
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Url url;
  url.scheme = lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  text.remove_prefix(colon + 3);

  // The authority ends at the first '/', '?' or '#', or at the end of the text.
  auto authority_end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, authority_end);
  text.remove_prefix(authority.size());
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // user info
  std::string_view host = authority, port;
  // A bracketed IPv6 literal keeps its brackets in the host, and only a ':' right after ']' may
  // start a port.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    port = after.empty() ? after : after.substr(1);
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  url.host = lower(host);
  bool host_chars = std::all_of(url.host.begin(), url.host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '[' ||
           c == ']' || c == ':';
  });
  if (url.host.empty() || !host_chars) return std::nullopt;
  if (!port.empty()) {
    // At most five digits are accepted before stoul, so the conversion cannot overflow; "0080" on
    // http becomes 80, the default, and is dropped.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    unsigned number = std::stoul(std::string(port));
    if (number > 65535) return std::nullopt;
    bool default_port =
        (url.scheme == "http" && number == 80) || (url.scheme == "https" && number == 443);
    url.port = default_port ? "" : std::to_string(number);
  }

  // Only the path is normalized; the query and fragment are kept verbatim in rest.
  auto path_end = text.find_first_of("?#");
  auto path = normal_path(text.substr(0, path_end));
  if (!path) return std::nullopt;
  url.path = *path;
  url.rest =
      std::string(path_end == std::string_view::npos ? std::string_view() : text.substr(path_end));
  return url;
}

std::string serialize(const Url& url) {
  return url.scheme + "://" + url.host + (url.port.empty() ? "" : ":" + url.port) + url.path +
         url.rest;
}

// "{base}/*": the same scheme, host and port, and a path inside the base's path.
bool under(const Url& url, std::string_view base_text) {
  // The base is parsed by the same rules; a base that fails to parse or carries a query or
  // fragment matches nothing.
  auto base = parse(base_text);
  if (!base || !base->rest.empty()) return false;
  // With base path "/api" the prefix is "/api/": "/api/x" is under it, "/api" itself and "/apix"
  // are not, and "/api/../x" was already normalized to "/x". A base path of "/" admits every path
  // on that origin.
  std::string prefix = base->path.ends_with('/') ? base->path : base->path + "/";
  return url.scheme == base->scheme && url.host == base->host && url.port == base->port &&
         url.path.starts_with(prefix);
}

}  // namespace

std::optional<std::string> allowed_url(std::string_view text, std::string_view build_api) {
  auto url = parse(text);
  if (!url || !(under(*url, build_api) || under(*url, kLocalPattern))) return std::nullopt;
  return serialize(*url);
}

std::string not_allowed_to_open(std::string_view url) {
  return "Not allowed to open url " + std::string(url);
}

}  // namespace quillbin
