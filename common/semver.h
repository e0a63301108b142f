// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbin::common {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// Nothing when `text` isn't a semantic version (a leading "v" is tolerated, as release tags
// often carry one).
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` sorts below, level with or above `b`. A pre-release sorts
// below its release; build metadata doesn't count.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace quillbin::common
