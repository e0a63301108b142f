// Turns an uploaded zip into a cartridge package, or refuses it with a reason. A package has
// an index.html at its top level; its names are plain relative paths (no absolute names, no
// "..", no backslashes, no links), and its counts and sizes are bounded so a small upload
// can't unpack into something huge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/package_limits.h"
#include "storage/records.h"

namespace qb {

struct Package {
  std::vector<PackageFile> files;
  bool has_icon = false;  // an icon.svg at the top level
};

struct PackageRefusal {
  std::string code;
  std::string message;
};

std::optional<Package> check_package(std::string_view zip, const PackageLimits& limits,
                                     PackageRefusal& refusal);

// The same judgement for files that arrive one by one rather than zipped (a draft from the
// Studio): the same names, counts, sizes and the index.html. Takes the files.
std::optional<Package> check_package_files(std::vector<PackageFile> files,
                                           const PackageLimits& limits, PackageRefusal& refusal);

// Whether a name from an archive is a plain relative path that is safe to serve.
bool is_safe_package_path(std::string_view name);

}  // namespace qb
