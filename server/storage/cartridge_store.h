// Cartridges, their versions (drafts included) and the files of each version.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/records.h"

namespace qb {

class CartridgeStore {
 public:
  virtual ~CartridgeStore() = default;

  virtual Cartridge create_cartridge(const std::string& id, const std::string& person_id,
                                     const std::string& name, int64_t now_ms) = 0;
  virtual std::optional<Cartridge> find_cartridge(const std::string& id) = 0;
  // The person's cartridges, most recently used first.
  virtual std::vector<Cartridge> cartridges_of(const std::string& person_id) = 0;
  // What the person keeps, in bytes: the unpacked files of every version of their cartridges
  // and their synced values.
  virtual int64_t stored_bytes_of(const std::string& person_id) = 0;
  // The bytes of the person's synced values (with their record stamps).
  virtual int64_t synced_bytes_of(const std::string& person_id) = 0;
  // Stores a checked package as the next version and makes it current; answers the version.
  virtual int add_version(const std::string& cartridge_id, int64_t size_bytes,
                          const std::vector<PackageFile>& files, bool has_icon, int64_t now_ms) = 0;
  virtual bool has_version(const std::string& cartridge_id, int version) = 0;
  virtual std::optional<std::string> package_file(const std::string& cartridge_id, int version,
                                                  const std::string& path) = 0;
  // Where a version's file is kept, to read it in pieces with file_body_piece; nullopt when
  // there is no such file.
  virtual std::optional<FileBodyRef> package_file_body(const std::string& cartridge_id, int version,
                                                       const std::string& path) = 0;
  // Up to `max_bytes` of the body `sha256` from byte `offset`, reading only those bytes; fewer
  // only where the body ends (none from its end on). nullopt when no file holds that body
  // any more. A body never changes, so pieces read one by one make up the whole.
  virtual std::optional<std::string> file_body_piece(const std::string& sha256, int64_t offset,
                                                     size_t max_bytes) = 0;
  virtual void mark_used(const std::string& cartridge_id, int64_t now_ms) = 0;
  // Removes the cartridge with its versions and files. False when there was none.
  virtual bool delete_cartridge(const std::string& cartridge_id) = 0;
  // A new cartridge for `person_id` holding the source's current version as its version 1.
  virtual Cartridge copy_cartridge(const std::string& source_id, const std::string& new_id,
                                   const std::string& person_id, int64_t now_ms) = 0;

  // Every file of a version, by path; empty when there is no such version.
  virtual std::vector<PackageFile> package_files(const std::string& cartridge_id, int version) = 0;
  // The cartridge's versions, newest first, drafts included.
  virtual std::vector<VersionInfo> versions_of(const std::string& cartridge_id) = 0;
  // The paths of a version's files, sorted; empty when there is no such version.
  virtual std::vector<std::string> version_paths(const std::string& cartridge_id, int version) = 0;
  virtual std::optional<VersionInfo> find_version(const std::string& cartridge_id, int version) = 0;
  // Keeping a draft makes it the version everyone has; discarding hides it. Either way the
  // edit that made it follows ("kept", "discarded"), and the cartridge's older drafts (each
  // replaced by a newer one) are discarded too. A discarded version keeps its number but not its
  // files.
  // False when `version` isn't a draft (any more).
  virtual bool keep_draft(const std::string& cartridge_id, int version, int64_t now_ms) = 0;
  virtual bool discard_draft(const std::string& cartridge_id, int version, int64_t now_ms) = 0;
  // Makes a published version the one everyone has again; newer ones stay. False when
  // `version` isn't published.
  virtual bool restore_version(const std::string& cartridge_id, int version) = 0;

  // Removes every cartridge last used before `before_ms`, with its files; answers how many.
  virtual int delete_idle_cartridges(int64_t before_ms) = 0;
};

}  // namespace qb
