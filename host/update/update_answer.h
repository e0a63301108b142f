// Reading the service's answer to an update check: the update description.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/semver.h"

namespace quillbin {

inline constexpr std::string_view kNoReleaseJson =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kNoUrl = "the `url` field was not set on the updater response";
inline constexpr std::string_view kNoSignature =
    "the `signature` field was not set on the updater response";

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

struct UpdateAnswer {
  std::optional<UpdateOffer> offer;  // nothing: no update (or a failure, when `error` is set)
  std::string error;
};

// Reads an answer with HTTP `status` and `body` for a program running `current`. 204, and a
// version that isn't higher than `current`, mean no update: an older or replayed release must
// never be offered. `platforms` names this program's entries of a many-platform answer, the
// preferred first ("linux-x86_64-appimage", then "linux-x86_64").
UpdateAnswer read_update_answer(unsigned status, std::string_view body,
                                const common::SemVer& current,
                                const std::vector<std::string>& platforms);

}  // namespace quillbin
