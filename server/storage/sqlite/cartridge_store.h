// Cartridges in the SQLite store, their versions and the files of each version
// (cartridge_store.cpp), and drafts (cartridge_versions.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/cartridge_store.h"
#include "storage/sqlite/sqlite_connection.h"

namespace qb {

class SqliteCartridgeStore : public CartridgeStore, private SqliteRole {
 public:
  explicit SqliteCartridgeStore(SqliteConnection& connection) : SqliteRole(connection) {}

  Cartridge create_cartridge(const std::string& id, const std::string& person_id,
                             const std::string& name, int64_t now_ms) override;
  std::optional<Cartridge> find_cartridge(const std::string& id) override;
  std::vector<Cartridge> cartridges_of(const std::string& person_id) override;
  int64_t stored_bytes_of(const std::string& person_id) override;
  int64_t synced_bytes_of(const std::string& person_id) override;
  int add_version(const std::string& cartridge_id, int64_t size_bytes,
                  const std::vector<PackageFile>& files, bool has_icon, int64_t now_ms) override;
  bool has_version(const std::string& cartridge_id, int version) override;
  std::optional<std::string> package_file(const std::string& cartridge_id, int version,
                                          const std::string& path) override;
  std::optional<FileBodyRef> package_file_body(const std::string& cartridge_id, int version,
                                               const std::string& path) override;
  std::optional<std::string> file_body_piece(const std::string& sha256, int64_t offset,
                                             size_t max_bytes) override;
  void mark_used(const std::string& cartridge_id, int64_t now_ms) override;
  bool delete_cartridge(const std::string& cartridge_id) override;
  Cartridge copy_cartridge(const std::string& source_id, const std::string& new_id,
                           const std::string& person_id, int64_t now_ms) override;
  std::vector<PackageFile> package_files(const std::string& cartridge_id, int version) override;
  std::vector<VersionInfo> versions_of(const std::string& cartridge_id) override;
  std::vector<std::string> version_paths(const std::string& cartridge_id, int version) override;
  std::optional<VersionInfo> find_version(const std::string& cartridge_id, int version) override;
  bool keep_draft(const std::string& cartridge_id, int version, int64_t now_ms) override;
  bool discard_draft(const std::string& cartridge_id, int version, int64_t now_ms) override;
  bool restore_version(const std::string& cartridge_id, int version) override;
  int delete_idle_cartridges(int64_t before_ms) override;

  // For the other roles of this store, inside their transaction; the lock held.
  std::optional<Cartridge> find_cartridge_locked(const std::string& id);
  // Stores a package as the next version in `state`; answers the version. Inside a transaction.
  int insert_version_locked(const std::string& cartridge_id, int64_t size_bytes,
                            const std::vector<PackageFile>& files, bool has_icon,
                            VersionState state, const std::string& summary, int64_t now_ms);
  // Removes the cartridges `condition` picks (on table cartridges, with its one parameter ?1),
  // their versions and files; answers how many cartridges went. Inside a transaction.
  int64_t delete_cartridges_locked(const std::string& condition, const std::string& value);
  int64_t delete_cartridges_locked(const std::string& condition, int64_t value);

 private:
  int64_t synced_bytes_locked(const std::string& person_id);
  // Ends a draft in `state` and its edit in `edit_status`. Inside a transaction.
  bool settle_draft_locked(const std::string& cartridge_id, int version, VersionState state,
                           EditStatus edit_status, int64_t now_ms);
};

}  // namespace qb
