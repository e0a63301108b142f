// SqliteCartridgeStore: a cartridge's versions as the Studio sees them: drafts beside the published
// ones, keeping, discarding and going back.
#include "storage/sqlite/cartridge_store.h"
#include "storage/stored_state.h"

#include "util/encoding.h"

namespace qb {

// The version number is one above the highest stored for the cartridge, whatever that version's
// state: with versions 1, 2 and 5 the next is 6, and a first package gets 1. Each file's bytes are
// stored once under their SHA-256 in file_bodies, where the same bytes in any file, version or
// cartridge share that one row. package_files maps this version's path to that hash.
int SqliteCartridgeStore::insert_version_locked(const std::string& cartridge_id, int64_t size_bytes,
                                                const std::vector<PackageFile>& files,
                                                bool has_icon, VersionState state,
                                                const std::string& summary, int64_t now_ms) {
  int version = 1;
  {
    auto st =
        db_.prepare("SELECT COALESCE(MAX(version), 0) + 1 FROM versions WHERE cartridge_id = ?1");
    st.bind(1, cartridge_id);
    if (st.step()) version = static_cast<int>(st.int64(0));
  }
  db_.prepare(
         "INSERT INTO versions (cartridge_id, version, size_bytes, has_icon, created_at, state, "
         "summary) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind(1, cartridge_id)
      .bind(2, version)
      .bind(3, size_bytes)
      .bind(4, has_icon ? 1 : 0)
      .bind(5, now_ms)
      .bind(6, to_text(state))
      .bind(7, summary)
      .run();
  for (const auto& file : files) {
    const std::string body = sha256_hex(file.bytes);
    // ON CONFLICT DO NOTHING keeps a body that is already stored, so two paths with identical
    // bytes still get two package_files rows pointing at one body.
    db_.prepare("INSERT INTO file_bodies (sha256, bytes) VALUES (?1, ?2) ON CONFLICT DO NOTHING")
        .bind(1, body)
        .bind_blob(2, file.bytes)
        .run();
    db_.prepare(
           "INSERT INTO package_files (cartridge_id, version, path, sha256) VALUES (?1, ?2, ?3, "
           "?4)")
        .bind(1, cartridge_id)
        .bind(2, version)
        .bind(3, file.path)
        .bind(4, body)
        .run();
  }
  return version;
}

// This is an inner join, so a file row whose body is missing is left out. An unknown cartridge or
// version answers an empty list; otherwise the files come sorted by path.
std::vector<PackageFile> SqliteCartridgeStore::package_files(const std::string& cartridge_id,
                                                             int version) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT f.path, b.bytes FROM package_files f JOIN file_bodies b ON b.sha256 = f.sha256 "
      "WHERE f.cartridge_id = ?1 AND f.version = ?2 ORDER BY f.path");
  st.bind(1, cartridge_id).bind(2, version);
  std::vector<PackageFile> files;
  while (st.step()) files.push_back(PackageFile{st.text(0), st.blob(1)});
  return files;
}

namespace {
// It ends in a space so callers can append a clause, and its column order is the one read_version
// reads by index.
constexpr const char* kVersionSelect =
    "SELECT version, state, summary, created_at FROM versions WHERE cartridge_id = ?1 ";

VersionInfo read_version(const SqliteStatement& st) {
  return VersionInfo{static_cast<int>(st.int64(0)), stored_state<VersionState>(st.text(1)),
                     st.text(2), st.int64(3)};
}
}  // namespace

// Every version is listed, discarded ones too, newest first.
std::vector<VersionInfo> SqliteCartridgeStore::versions_of(const std::string& cartridge_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kVersionSelect) + "ORDER BY version DESC");
  st.bind(1, cartridge_id);
  std::vector<VersionInfo> out;
  while (st.step()) out.push_back(read_version(st));
  return out;
}

std::optional<VersionInfo> SqliteCartridgeStore::find_version(const std::string& cartridge_id,
                                                              int version) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kVersionSelect) + "AND version = ?2");
  st.bind(1, cartridge_id).bind(2, version);
  if (!st.step()) return std::nullopt;
  return read_version(st);
}

// It acts only while the version is still a draft, so a second keep or discard of the same
// version, or an unknown version, answers false. Version rows are not deleted here, so their
// numbers stay taken; only file rows go, and file_bodies is left as it is.
bool SqliteCartridgeStore::settle_draft_locked(const std::string& cartridge_id, int version,
                                               VersionState state, EditStatus edit_status,
                                               int64_t now_ms) {
  db_.prepare(
         "UPDATE versions SET state = ?3 WHERE cartridge_id = ?1 AND version = ?2 "
         "AND state = 'draft'")
      .bind(1, cartridge_id)
      .bind(2, version)
      .bind(3, to_text(state))
      .run();
  // changes() reports the first UPDATE only, so zero means the row was missing or no longer a
  // draft.
  if (db_.changes() == 0) return false;
  // If no edit made this draft, nothing is updated here and the settle still succeeds.
  db_.prepare(
         "UPDATE edits SET status = ?3, updated_at = ?4 WHERE cartridge_id = ?1 "
         "AND draft_version = ?2")
      .bind(1, cartridge_id)
      .bind(2, version)
      .bind(3, to_text(edit_status))
      .bind(4, now_ms)
      .run();
  // The cartridge's older drafts, each replaced by a newer one, are settled with it: nobody sees
  // them any more, and left as drafts they would fill the person's share for good.
  db_.prepare(
         "UPDATE versions SET state = 'discarded' WHERE cartridge_id = ?1 AND version < ?2 "
         "AND state = 'draft'")
      .bind(1, cartridge_id)
      .bind(2, version)
      .run();
  // This covers every discarded version of the cartridge, this one included when discarding.
  // Keeping version 7 while 5 and 6 are drafts discards both and drops their file rows, while
  // version 7 keeps its own.
  db_.prepare(
         "DELETE FROM package_files WHERE cartridge_id = ?1 AND version IN (SELECT version FROM "
         "versions WHERE cartridge_id = ?1 AND state = 'discarded')")
      .bind(1, cartridge_id)
      .run();
  return true;
}

bool SqliteCartridgeStore::keep_draft(const std::string& cartridge_id, int version,
                                      int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  if (!settle_draft_locked(cartridge_id, version, VersionState::kPublished, EditStatus::kKept,
                           now_ms))
    return false;
  // The kept draft becomes current even when its number is below the version the cartridge points
  // at.
  db_.prepare("UPDATE cartridges SET version = ?2 WHERE id = ?1")
      .bind(1, cartridge_id)
      .bind(2, version)
      .run();
  tx.commit();
  return true;
}

bool SqliteCartridgeStore::discard_draft(const std::string& cartridge_id, int version,
                                         int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  if (!settle_draft_locked(cartridge_id, version, VersionState::kDiscarded, EditStatus::kDiscarded,
                           now_ms))
    return false;
  tx.commit();
  return true;
}

// This is one statement with no transaction. It moves the cartridge only to a version whose state
// is published, so a draft, discarded or unknown version answers false. SQLite counts a matched
// row as changed even when the value stays the same, so restoring the current version answers
// true.
bool SqliteCartridgeStore::restore_version(const std::string& cartridge_id, int version) {
  std::lock_guard lock(mutex_);
  db_.prepare(
         "UPDATE cartridges SET version = ?2 WHERE id = ?1 AND EXISTS (SELECT 1 FROM versions "
         "WHERE cartridge_id = ?1 AND version = ?2 AND state = 'published')")
      .bind(1, cartridge_id)
      .bind(2, version)
      .run();
  return db_.changes() > 0;
}

}  // namespace qb
