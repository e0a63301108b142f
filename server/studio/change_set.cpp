/*
 * Applies a JSON change list to a cartridge's files, and writes files back out in that list's
 * form. apply_change_set copies the base into a map keyed by path, lets each entry delete, replace
 * or add one file, then hands the merged files to check_package_files so the result is judged like
 * an upload. files_json picks content or base64 for each file.
 */
#include "studio/change_set.h"

#include <map>

#include "util/encoding.h"
#include "util/text_rules.h"

namespace qb {
namespace {

// A file counts as text when count_characters gives no negative count for it and it holds no NUL
// byte; any other file goes out as base64.
bool is_text(const std::string& bytes) {
  return count_characters(bytes) >= 0 && bytes.find('\0') == std::string::npos;
}

}  // namespace

std::optional<Package> apply_change_set(const std::vector<PackageFile>& base,
                                        const nlohmann::json& changes, const PackageLimits& limits,
                                        PackageRefusal& refusal) {
  // Every refusal here carries the code bad_files, and each failed check ends in one return.
  auto refuse = [&](const std::string& message) {
    refusal = PackageRefusal{"bad_files", message};
    return std::nullopt;
  };
  if (!changes.is_array() || changes.empty()) {
    return refuse("The change names no files: send files as a list of {path, content}.");
  }
  if (changes.size() > limits.max_files) {
    return refuse("The change names more than " + std::to_string(limits.max_files) + " files.");
  }
  std::map<std::string, std::string> files;
  // Entries are applied in list order, so for the same path a later entry wins: a delete followed
  // by content for that path leaves the content.
  for (const auto& f : base) files[f.path] = f.bytes;
  for (const auto& change : changes) {
    if (!change.is_object()) return refuse("Each file of the change is an object with a path.");
    auto path = change.find("path");
    if (path == change.end() || !path->is_string()) {
      return refuse("Each file of the change needs a path.");
    }
    const std::string name = path->get<std::string>();
    if (!is_safe_package_path(name)) {
      // The quoted name is cut to 255 bytes, which keeps a very long path out of the message.
      return refuse("\"" + name.substr(0, 255) + "\" isn't a plain relative path.");
    }
    auto content = change.find("content");
    auto b64 = change.find("base64");
    auto del = change.find("delete");
    // delete: true wins over content or base64 in the same entry, and deleting a path the base
    // lacks changes nothing; delete: false falls through to the content checks.
    if (del != change.end() && del->is_boolean() && del->get<bool>()) {
      files.erase(name);
    } else if (content != change.end() && content->is_string()) {
      files[name] = content->get<std::string>();
    } else if (b64 != change.end() && b64->is_string()) {
      auto bytes = base64_decode(b64->get<std::string>());
      if (!bytes) return refuse("\"" + name + "\" isn't valid base64.");
      files[name] = std::move(*bytes);
    } else {
      return refuse("\"" + name + "\" needs its content as text, or base64, or delete: true.");
    }
  }
  std::vector<PackageFile> out;
  out.reserve(files.size());
  // std::map iterates in key order, so the package's files arrive sorted by path.
  for (auto& [name, bytes] : files) out.push_back(PackageFile{name, std::move(bytes)});
  return check_package_files(std::move(out), limits, refusal);
}

nlohmann::json files_json(const std::vector<PackageFile>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : files) {
    if (is_text(f.bytes)) {
      list.push_back({{"path", f.path}, {"content", f.bytes}});
    } else {
      list.push_back({{"path", f.path}, {"base64", base64_encode(f.bytes)}});
    }
  }
  return list;
}

}  // namespace qb
