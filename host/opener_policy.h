// Which URLs the opener may hand to the system: those under the service's base address
// ("{BUILD_API}/*") or under "http://localhost:8790/*", compared as parsed URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbin {

// The URL to open, in the normal form that was checked, when `url` lies under one of the two
// patterns for a build whose base address is `build_api`; nothing otherwise. A URL is refused
// when it carries user info, another host, scheme or port, leaves the base path through dot
// segments (also percent-encoded ones) or encoded slashes, or holds spaces, control characters,
// backslashes or raw non-ASCII bytes.
std::optional<std::string> allowed_url(std::string_view url, std::string_view build_api);

// The refusal's text, which the page shows.
std::string not_allowed_to_open(std::string_view url);

}  // namespace quillbin
