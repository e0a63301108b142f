// A change to a cartridge's files as JSON carries it, from an agent or the service's AI:
// a list of {path, content} (text), {path, base64} (any bytes) or {path, delete: true}.
// Files the list doesn't name stay as they were; the result is judged like any upload.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "package/package_check.h"
#include "storage/records.h"

namespace qb {

// The package that `changes` makes of `base`, checked against `limits`; nullopt with the
// reason in `refusal` for a malformed list or a package that would be refused as an upload.
std::optional<Package> apply_change_set(const std::vector<PackageFile>& base,
                                        const nlohmann::json& changes, const PackageLimits& limits,
                                        PackageRefusal& refusal);

// Files as the change set's form writes them: text as `content`, other bytes as `base64`.
nlohmann::json files_json(const std::vector<PackageFile>& files);

}  // namespace qb
