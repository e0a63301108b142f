/*
 * Judges a cartridge package, given either as zip bytes or as loose files, and answers a Package
 * or fills a PackageRefusal with a code and a sentence. For a zip, check_package has the zip
 * reader read the directory. It checks every name, duplicate, running size total, compression
 * ratio and the top-level index.html from declared sizes alone, and it inflates entries only after
 * all of that passes. check_package_files applies the same name, count, size and index rules to
 * files already in memory. Both judge names through is_safe_package_path.
 */
#include "package/package_check.h"

#include <set>

#include "package/zip_reader.h"
#include "util/utf8.h"

namespace qb {
// Splits the name on '/' and refuses any empty, "." or ".." segment, so "a//b", "a/../b" and
// "docs/" all fail while "docs/a.css" passes. Before that, whole-name rules refuse absolute names,
// a drive letter, backslashes and control bytes.
bool is_safe_package_path(std::string_view name) {
  if (name.empty() || name.size() > 255 || !is_valid_utf8(name)) return false;
  if (name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:" names a drive elsewhere
  for (char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  size_t start = 0;
  // The loop also runs when start equals the size, so the segment after the last slash is judged.
  // For "a/" that final segment is empty and the name is refused.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view segment = name.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::optional<Package> check_package(std::string_view zip, const PackageLimits& limits,
                                     PackageRefusal& refusal) {
  auto refuse = [&](std::string code, std::string message) {
    refusal = PackageRefusal{std::move(code), std::move(message)};
    return std::nullopt;
  };
  ZipError error;
  // The reader itself refuses more than max_files entries, and directory entries count toward that
  // limit.
  auto entries = read_zip_directory(zip, limits.max_files, error);
  if (!entries) return refuse(error.code, error.message);

  // Everything that can be judged from the directory is judged before anything is unpacked.
  std::set<std::string> names;
  uint64_t total = 0;
  bool has_index = false;
  for (const auto& entry : *entries) {
    std::string_view name = entry.name;
    // A directory entry keeps its trailing slash in entry.name. Dropping it here lets
    // is_safe_package_path judge "docs/" as "docs" instead of refusing its empty last segment.
    if (entry.is_directory) name.remove_suffix(1);
    if (!is_valid_utf8(entry.name) || entry.name.size() > 255) {
      // Never repeated in the answer: it isn't text that can be shown.
      return refuse("unsafe_name",
                    "The package has a file name that isn't valid UTF-8 of at "
                    "most 255 bytes.");
    }
    if (!is_safe_package_path(name)) {
      return refuse(
          "unsafe_name",
          "The package has a file name that isn't a plain relative path: \"" + entry.name + "\".");
    }
    if (entry.is_symlink) {
      return refuse("unsafe_name", "The package has a link (\"" + entry.name +
                                       "\"); only ordinary files are accepted.");
    }
    if (entry.is_directory) continue;
    if (!names.insert(entry.name).second) {
      return refuse("duplicate_name", "The package has \"" + entry.name + "\" twice.");
    }
    // Sums the declared sizes, and extract_zip_entry later holds each entry to its declared size,
    // so the limit is enforced before any byte is inflated.
    total += entry.uncompressed_size;
    if (total > limits.max_unpacked_bytes) {
      return refuse("too_large_unpacked", "The package unpacks to more than " +
                                              std::to_string(limits.max_unpacked_bytes) +
                                              " bytes.");
    }
    // Only files above the floor are held to the ratio. With the defaults (256 KiB floor, ratio
    // 100), a 1 MiB entry of 10485 packed bytes is refused because 10485 × 100 = 1048500 is below
    // 1048576, while 10486 packed bytes pass.
    if (entry.uncompressed_size > limits.ratio_floor_bytes &&
        entry.uncompressed_size > entry.compressed_size * limits.max_ratio) {
      return refuse("suspicious_compression",
                    "\"" + entry.name +
                        "\" is compressed far more than real files are, so the "
                        "package looks like a zip bomb.");
    }
    if (entry.name == "index.html") has_index = true;
  }
  if (!has_index) {
    return refuse("no_index", "The package needs an index.html at its top level.");
  }

  Package package;
  // A second pass over the same entries, in directory order. Any extraction failure refuses the
  // whole package with the zip reader's own code.
  for (const auto& entry : *entries) {
    if (entry.is_directory) continue;
    auto bytes = extract_zip_entry(zip, entry, error);
    if (!bytes) return refuse(error.code, error.message);
    if (entry.name == "icon.svg") package.has_icon = true;
    package.files.push_back(PackageFile{entry.name, std::move(*bytes)});
  }
  return package;
}

// Takes the files by value and moves them into the Package only after every check passes. Nothing
// here is compressed, so only the plain byte total is bounded.
std::optional<Package> check_package_files(std::vector<PackageFile> files,
                                           const PackageLimits& limits, PackageRefusal& refusal) {
  auto refuse = [&](std::string code, std::string message) {
    refusal = PackageRefusal{std::move(code), std::move(message)};
    return std::nullopt;
  };
  if (files.size() > limits.max_files) {
    return refuse("too_many_files",
                  "The package has more than " + std::to_string(limits.max_files) + " files.");
  }
  std::set<std::string> names;
  uint64_t total = 0;
  Package package;
  for (const auto& file : files) {
    if (!is_safe_package_path(file.path)) {
      return refuse(
          "unsafe_name",
          "The package has a file name that isn't a plain relative path: \"" + file.path + "\".");
    }
    if (!names.insert(file.path).second) {
      return refuse("duplicate_name", "The package has \"" + file.path + "\" twice.");
    }
    total += file.bytes.size();
    if (total > limits.max_unpacked_bytes) {
      return refuse("too_large_unpacked", "The package unpacks to more than " +
                                              std::to_string(limits.max_unpacked_bytes) +
                                              " bytes.");
    }
    if (file.path == "icon.svg") package.has_icon = true;
  }
  if (!names.count("index.html")) {
    return refuse("no_index", "The package needs an index.html at its top level.");
  }
  package.files = std::move(files);
  return package;
}

}  // namespace qb
