// The version a release's signature vouches for. The feed's JSON is unsigned, so it may name
// any version; only the trusted comment, which the signature binds, says which release a file
// really is. Releases are signed with `minisign -S -t "quillbin 1.2.3"`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/semver.h"

namespace quillbin::common {

inline constexpr std::string_view kNoSignedVersion =
    "The signature names no version (its trusted comment must read \"quillbin VERSION\")";

// The version the trusted comment of `signature` (a .minisig file or its Base64) names: the
// word "quillbin" in any case, a space, a semantic version (without a leading "v"), then
// nothing or a space and words of the operator's. Nothing when it names none. Unchecked: it
// counts only for a signature that verifies.
std::optional<std::string> signed_release_version(std::string_view signature);

// "" when `signature` names `offered` (the version the feed gave) and that is above `current`;
// otherwise why the release must not be installed.
std::string check_signed_version(std::string_view signature, std::string_view offered,
                                 const SemVer& current);

}  // namespace quillbin::common
