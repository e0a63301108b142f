// Cartridges in the PostgreSQL store, their versions and the files of each version
// (cartridge_store.cpp), and drafts (cartridge_versions.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/cartridge_store.h"
#include "storage/postgres/pg_session.h"

namespace qb {

// Derives privately from PgSession, so the run, transaction and snapshot helpers stay out of the
// CartridgeStore interface; the public *_on methods let PostgresEditStore work inside its own
// transaction.
class PostgresCartridgeStore : public CartridgeStore, private PgSession {
 public:
  // The pool goes to PgSession; the class declares no state of its own.
  explicit PostgresCartridgeStore(PgPool& pool) : PgSession(pool) {}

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
  // keep_draft and discard_draft answer false and change nothing unless `version` is still a draft
  // of this cartridge; keeping also makes it the cartridge's current version.
  bool keep_draft(const std::string& cartridge_id, int version, int64_t now_ms) override;
  bool discard_draft(const std::string& cartridge_id, int version, int64_t now_ms) override;
  // Answers true only when `version` is a published version of the cartridge; a draft or discarded
  // version is refused.
  bool restore_version(const std::string& cartridge_id, int version) override;
  int delete_idle_cartridges(int64_t before_ms) override;

  // For the other roles of this store, on their transaction's connection.
  std::optional<Cartridge> find_cartridge_on(PgConnection& c, const std::string& id);
  // Gives the new version one past the cartridge's highest number, stores each file body once
  // under its SHA-256 digest, and answers the number. It writes only on `c`, so the version
  // commits or rolls back with the caller's transaction; finish_edit calls it with
  // VersionState::kDraft.
  int insert_version_on(PgConnection& c, const std::string& cartridge_id, int64_t size_bytes,
                        const std::vector<PackageFile>& files, bool has_icon, VersionState state,
                        const std::string& summary, int64_t now_ms);
  // Removes the cartridges `condition` picks (on table cartridges, with its one parameter $1)
  // with everything of theirs; answers how many went.
  int64_t delete_cartridges_on(PgConnection& c, const std::string& condition,
                               const PgParams& value);

 private:
  // Shared step of keep_draft and discard_draft; it must run inside their transaction so that
  // settling the draft, its edit and older drafts happen together or not at all.
  bool settle_draft_on(PgConnection& c, const std::string& cartridge_id, int version,
                       VersionState state, EditStatus edit_status, int64_t now_ms);
};

}  // namespace qb
