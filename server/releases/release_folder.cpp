/*
 * Keeps signed program releases on disk under root/target/arch/version, each folder holding
 * program files, their minisign signatures and a release.json listing them. add verifies a file's
 * signature, takes the version that signature names, copies the file in and rewrites the listing.
 * read turns a folder back into a Release, and newest_above and file_path answer update questions
 * through it. A file is offered only when read finds it listed, its signature present and naming
 * the folder's version.
 */
#include "releases/release_folder.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/minisign.h"
#include "common/semver.h"
#include "common/signed_version.h"
#include "util/bounded_json.h"
#include "util/clock.h"
#include "util/log.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace common = quillbin::common;
using common::compare_semver;
using common::parse_semver;

constexpr size_t kMaxNotes = 4000;
constexpr uintmax_t kMaxSignatureFile = 4096;
constexpr uintmax_t kMaxPublicKeyFile = 4096;  // two short lines
constexpr uintmax_t kMaxReleaseJson = 64 * 1024;
// Version folders looked at per question; a feed holds a handful, this only bounds a mistake.
constexpr size_t kMaxVersions = 1000;

// Reads a whole file only if it is a regular file no larger than limit; a failed lookup also
// answers nullopt.
std::optional<std::string> read_small(const fs::path& path, uintmax_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > limit || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return all.str();
}

// Writes `bytes` to `path` whole or not at all.
bool write_whole(const fs::path& path, const std::string& bytes) {
  // The temporary file sits beside the target so the rename stays within one folder, and readers
  // see either the old bytes or the new ones.
  fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

// Checks `signature` over the bytes of `path`, read a piece at a time: "" or why not.
std::string verify_file(const common::MinisignKey& key, const std::string& signature,
                        const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path.string();
  // A 1 MiB buffer is refilled on each call. The reader gives the bytes just read, an empty view
  // at end of file, and an empty view with failed set after a read error, which is reported as
  // unreadable rather than as a bad signature.
  std::string piece(1 << 20, '\0');
  bool failed = false;
  std::string refused = common::verify_minisign_pieces(key, signature, [&]() -> std::string_view {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in.bad()) failed = true;
    return failed ? std::string_view()
                  : std::string_view(piece.data(), static_cast<size_t>(in.gcount()));
  });
  if (failed) return "cannot read " + path.string();
  std::string name = path.filename().string();
  // Maps the verifier's refusal codes to sentences that name the signature file; any other
  // nonempty refusal counts as a mismatch with the file's bytes.
  if (refused == common::kBadMinisignData) return name + ".minisig is not a minisign signature";
  if (refused == common::kOtherKey)
    return name + ".minisig was made with another key than --public-key";
  if (!refused.empty())
    return name + ".minisig doesn't match the bytes of " + name + " (changed, or signed elsewhere)";
  return "";
}

}  // namespace

// Allows 1 to 64 letters, digits and . - _ +. With no '/' and no leading dot, such a name can't be
// "." or ".." or reach outside its folder when joined to a path.
bool is_release_name(const std::string& text) {
  if (text.empty() || text.size() > 64 || text[0] == '.') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// The suffix must be strictly shorter than the name, so ".deb" alone has no kind. Names of neither
// kind answer "", which callers treat as not a release file.
std::string release_kind(const std::string& name) {
  auto ends = [&](const std::string& suffix) {
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".AppImage") || ends(".appimage")) return "appimage";
  if (ends(".deb")) return "deb";
  return "";
}

std::optional<Release> ReleaseFolder::read(const std::string& folder) const {
  // release.json is capped at 64 KiB and parsed with the bounded parser before any field is used.
  auto text = read_small(fs::path(folder) / "release.json", kMaxReleaseJson);
  if (!text) return std::nullopt;
  auto parsed = parse_bounded_json(*text);
  if (!parsed) return std::nullopt;
  json& meta = *parsed;
  if (!meta.is_object() || !meta.contains("files") || !meta["files"].is_array())
    return std::nullopt;
  Release release;
  // An operator may have edited the file by hand: a field of another type reads as missing.
  auto text_of = [&](const char* name) {
    auto it = meta.find(name);
    return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  release.version = text_of("version");
  // Its folder's name is the version the feed offers, and each file's signature must name it.
  if (release.version != fs::path(folder).filename().string()) return std::nullopt;
  release.notes = text_of("notes");
  release.pub_date = text_of("pub_date");
  // A malformed entry, an unusable name or a missing signature rejects the whole release, while a
  // signature that names another version drops only that one file.
  for (const auto& entry : meta["files"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
      return std::nullopt;
    ReleaseFile file{entry["name"], release_kind(entry["name"]), ""};
    auto signature = read_small(fs::path(folder) / (file.name + ".minisig"), kMaxSignatureFile);
    if (!is_release_name(file.name) || file.kind.empty() || !signature) return std::nullopt;
    file.signature = *signature;
    if (common::signed_release_version(file.signature) != release.version) {
      // Published before the signed version was checked, or altered since.
      log_line("warning: " + folder + "/" + file.name + ".minisig doesn't name version " +
               release.version + "; that file isn't offered (sign it with -t \"quillbin " +
               release.version + "\" and add it again)");
      continue;
    }
    release.files.push_back(std::move(file));
  }
  return release;
}

std::optional<Release> ReleaseFolder::newest_above(const std::string& target,
                                                   const std::string& arch,
                                                   const std::string& current) const {
  // Only folders whose names parse as versions strictly above current are candidates: with current
  // 1.2.0 and folders 1.1.0, 1.2.0, 1.3.0 and 2.0.0, the answer comes from 2.0.0.
  auto floor = parse_semver(current);
  if (!floor || !is_release_name(target) || !is_release_name(arch)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator versions(fs::path(root_) / target / arch, ec);
  if (ec) return std::nullopt;
  std::optional<common::SemVer> best;
  std::string best_name;
  size_t seen = 0;
  for (const auto& entry : versions) {
    // Every directory entry counts, whether it is a version or not, so the scan stops after the
    // first 1000 in iteration order.
    if (++seen > kMaxVersions) break;
    std::string name = entry.path().filename().string();
    auto version = parse_semver(name);
    if (!version || !entry.is_directory(ec) || compare_semver(*version, *floor) <= 0) continue;
    if (!best || compare_semver(*version, *best) > 0) {
      best = version;
      best_name = name;
    }
  }
  if (!best) return std::nullopt;
  std::string folder = (fs::path(root_) / target / arch / best_name).string();
  auto release = read(folder);
  if (!release || release->files.empty()) {
    // Falling back to an older release here could offer what the operator meant to replace.
    log_line("warning: release folder " + folder +
             " is incomplete or unreadable; no update offered");
    return std::nullopt;
  }
  return release;
}

std::optional<std::string> ReleaseFolder::file_path(const std::string& target,
                                                    const std::string& arch,
                                                    const std::string& version,
                                                    const std::string& name) const {
  // Each part is checked before it is joined under root. A path is answered only for a name that
  // the folder's release.json lists and that read kept, so unlisted or wrongly signed files are
  // never served.
  if (!is_release_name(target) || !is_release_name(arch) || !parse_semver(version) ||
      !is_release_name(name)) {
    return std::nullopt;
  }
  std::string folder = (fs::path(root_) / target / arch / version).string();
  auto release = read(folder);
  if (!release) return std::nullopt;
  for (const auto& file : release->files) {
    if (file.name == name) return (fs::path(folder) / name).string();
  }
  return std::nullopt;
}

std::string ReleaseFolder::add(const std::string& target, const std::string& arch,
                               const std::string& file, const std::string& asked_version,
                               const std::string& notes, const std::string& public_key_file,
                               int64_t now_ms, std::string& version) const {
  // Returns "" on success and a sentence otherwise, and fills version only after the signed
  // version is checked. A given version must parse and may not start with 'v'.
  if (!asked_version.empty() && (!parse_semver(asked_version) || asked_version[0] == 'v')) {
    return "\"" + asked_version + "\" is not a semantic version";
  }
  auto key_text = read_small(public_key_file, kMaxPublicKeyFile);
  if (!key_text) return "can't read the public key " + public_key_file;
  auto key = common::read_minisign_key(*key_text);
  if (!key) return public_key_file + " is not a minisign public key";
  if (!is_release_name(target) || !is_release_name(arch))
    return "the target and the architecture must be plain names";
  if (notes.size() > kMaxNotes)
    return "the notes are longer than " + std::to_string(kMaxNotes) + " bytes";
  fs::path source(file);
  std::string name = source.filename().string();
  if (release_kind(name).empty()) return name + " is neither an .AppImage nor a .deb file";
  if (!is_release_name(name)) return name + ": use a plain file name (letters, digits, . - _ +)";
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return file + " is not a file";
  auto signature = read_small(file + ".minisig", kMaxSignatureFile);
  if (!signature) return "no signature " + file + ".minisig: sign the file with minisign first";
  // The signature is verified against the whole file's bytes before its version text is relied on.
  if (std::string refused = verify_file(*key, *signature, source); !refused.empty()) return refused;
  auto signed_version = common::signed_release_version(*signature);
  if (!signed_version) {
    return file + ".minisig names no version: sign with minisign -t \"quillbin VERSION\"";
  }
  if (!asked_version.empty() && asked_version != *signed_version) {
    return "--version " + asked_version + " is not the signed version " + *signed_version;
  }
  version = *signed_version;
  if (!is_release_name(version))
    return "the signed version " + version + " is too long for a folder name";

  fs::path folder = fs::path(root_) / target / arch / version;
  fs::create_directories(folder, ec);
  if (ec) return "cannot make " + folder.string() + ": " + ec.message();
  Release release;
  // Merging keeps the other files already listed; a file of the same name is replaced, and notes
  // and pub_date are overwritten. Files that read dropped for naming another version are not
  // carried into the rewritten listing.
  if (fs::exists(folder / "release.json", ec)) {
    auto existing = read(folder.string());
    if (!existing) return folder.string() + "/release.json is unreadable; fix or remove it first";
    release = *existing;
  }
  release.version = version;
  release.notes = notes;
  release.pub_date = format_time(now_ms);
  std::erase_if(release.files, [&](const ReleaseFile& f) { return f.name == name; });
  release.files.push_back({name, release_kind(name), *signature});

  // The program file first, then its signature, then the listing that makes them visible.
  fs::path temp = folder / ("." + name + ".tmp");
  // Copying to a hidden temp name and then renaming means a half-copied program never sits under
  // its real name, and mode 0644 is set before it appears.
  fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(temp, fs::perms(0644), ec);
  if (!ec) fs::rename(temp, folder / name, ec);
  if (ec) {
    fs::remove(temp, ec);
    return "cannot copy " + file + " into " + folder.string();
  }
  if (!write_whole(folder / (name + ".minisig"), *signature))
    return "cannot write the signature into " + folder.string();
  // Only names are stored per file; read takes the kinds from the names and the signatures from
  // the .minisig files.
  json files = json::array();
  for (const auto& f : release.files) files.push_back({{"name", f.name}});
  json meta = {{"version", release.version},
               {"notes", release.notes},
               {"pub_date", release.pub_date},
               {"files", files}};
  if (!write_whole(folder / "release.json", meta.dump(2) + "\n"))
    return "cannot write " + folder.string() + "/release.json";
  return "";
}

}  // namespace qb
