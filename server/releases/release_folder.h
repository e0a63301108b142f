// The releases an operator publishes for the desktop program's updater: a folder the service
// only reads from while it runs. Each release is a version folder holding the program files,
// each with the `.minisig` made by `minisign` on the operator's own machine (the service never
// holds the secret key), and `release.json` with the notes and the publication time. A file is
// offered only when its signature's trusted comment names its folder's version:
//   {root}/{target}/{arch}/{version}/release.json
//   {root}/{target}/{arch}/{version}/{file} and {file}.minisig
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// The platform of the desktop program's releases: what `admin release add` publishes for
// unless told otherwise, and what the share page offers.
constexpr const char* kDesktopTarget = "linux";
constexpr const char* kDesktopArch = "x86_64";

struct ReleaseFile {
  std::string name;       // the file's name in its version folder
  std::string kind;       // "appimage" or "deb"
  std::string signature;  // the .minisig file's text
};

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;  // RFC 3339
  std::vector<ReleaseFile> files;
};

class ReleaseFolder {
 public:
  explicit ReleaseFolder(std::string root) : root_(std::move(root)) {}

  // The highest release for `target`/`arch` above `current`; nothing when there is none. An
  // unreadable version folder is passed over (and logged), never fatal.
  std::optional<Release> newest_above(const std::string& target, const std::string& arch,
                                      const std::string& current) const;

  // The path of a file that a published release lists; nothing for anything else.
  std::optional<std::string> file_path(const std::string& target, const std::string& arch,
                                       const std::string& version, const std::string& name) const;

  // Publishes `file` (with `file`.minisig beside it) for `target`/`arch` as the version its
  // signature's trusted comment names, adding it to the release of that version when there is
  // one. The signature must verify over the file with the key in `public_key_file` (a minisign
  // .pub file), and `asked_version`, unless empty, must be the signed version. Answers "" or the
  // reason it can't; `version` is then the version published. Safe while the service runs:
  // every file lands complete by a rename.
  std::string add(const std::string& target, const std::string& arch, const std::string& file,
                  const std::string& asked_version, const std::string& notes,
                  const std::string& public_key_file, int64_t now_ms, std::string& version) const;

 private:
  std::optional<Release> read(const std::string& folder) const;
  std::string root_;
};

// What a target, an architecture and a version may be called: short and plain, so that no
// name leads outside its folder.
bool is_release_name(const std::string& text);

// The kind of a program file by its name: "appimage", "deb", or "" for neither.
std::string release_kind(const std::string& file_name);

}  // namespace qb
