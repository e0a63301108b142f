// SqliteCartridgeStore: cloud cartridges, their versions and the files of each version.
#include "storage/sqlite/cartridge_store.h"

#include <algorithm>
#include <memory>

namespace qb {
namespace {

// Callers append their WHERE clause, so the text must end in a space. The LEFT JOIN picks the row
// of the current version only; a cartridge still at version 0 has none, so COALESCE reports size 0
// and no icon.
constexpr const char* kCartridgeSelect =
    "SELECT c.id, c.person_id, c.name, c.version, COALESCE(v.size_bytes, 0), "
    "COALESCE(v.has_icon, 0), c.copied_from, c.created_at, c.last_used_at, c.taken_down_at, "
    "c.takedown_reason FROM cartridges c "
    "LEFT JOIN versions v ON v.cartridge_id = c.id AND v.version = c.version ";

// Reads the columns by position in kCartridgeSelect's order; changing one means changing the
// other.
Cartridge read_cartridge(const SqliteStatement& st) {
  Cartridge c;
  c.id = st.text(0);
  c.person_id = st.text(1);
  c.name = st.text(2);
  c.version = static_cast<int>(st.int64(3));
  c.size_bytes = st.int64(4);
  c.has_icon = st.int64(5) != 0;
  c.copied_from = st.optional_text(6);
  c.created_at = st.int64(7);
  c.last_used_at = st.int64(8);
  c.taken_down_at = st.optional_int64(9);
  c.takedown_reason = st.optional_text(10);
  return c;
}

// A cartridge's rows are in several tables; its edits, wait-list entries, the reports about it,
// its files and versions go before it. File bodies no other file holds leave with its files (a
// trigger of the schema sees to that, whichever way files are removed).
template <typename Value>
int64_t delete_cartridges_where(SqliteDb& db, const std::string& condition, const Value& value) {
  // The condition goes into every statement, so ?1 must be its only parameter. For example, "id =
  // ?1" gives "(SELECT id FROM cartridges WHERE id = ?1)". The cartridges themselves are deleted
  // last, because the earlier deletes still need their rows to match.
  const std::string picked = "(SELECT id FROM cartridges WHERE " + condition + ")";
  db.prepare("DELETE FROM edits WHERE cartridge_id IN " + picked).bind(1, value).run();
  db.prepare("DELETE FROM waitlist WHERE cartridge_id IN " + picked).bind(1, value).run();
  db.prepare("DELETE FROM reports WHERE cartridge_id IN " + picked).bind(1, value).run();
  db.prepare("DELETE FROM package_files WHERE cartridge_id IN " + picked).bind(1, value).run();
  db.prepare("DELETE FROM versions WHERE cartridge_id IN " + picked).bind(1, value).run();
  db.prepare("DELETE FROM cartridges WHERE " + condition).bind(1, value).run();
  // changes() counts only the last statement, so the result is the number of cartridges removed,
  // not the number of dependent rows.
  return db.changes();
}

}  // namespace

// The caller holds mutex_ and an open transaction, so all six deletes are stored together or not
// at all.
int64_t SqliteCartridgeStore::delete_cartridges_locked(const std::string& condition,
                                                       const std::string& value) {
  return delete_cartridges_where(db_, condition, value);
}

int64_t SqliteCartridgeStore::delete_cartridges_locked(const std::string& condition,
                                                       int64_t value) {
  return delete_cartridges_where(db_, condition, value);
}

// ?4 fills both created_at and last_used_at. The result is read back through kCartridgeSelect, so
// size and icon come out as 0 and false.
Cartridge SqliteCartridgeStore::create_cartridge(const std::string& id,
                                                 const std::string& person_id,
                                                 const std::string& name, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare(
         "INSERT INTO cartridges (id, person_id, name, created_at, last_used_at) "
         "VALUES (?1, ?2, ?3, ?4, ?4)")
      .bind(1, id)
      .bind(2, person_id)
      .bind(3, name)
      .bind(4, now_ms)
      .run();
  return *find_cartridge_locked(id);
}

// Called with mutex_ already held by the public method, and inside its transaction where there is
// one.
std::optional<Cartridge> SqliteCartridgeStore::find_cartridge_locked(const std::string& id) {
  auto st = db_.prepare(std::string(kCartridgeSelect) + "WHERE c.id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return read_cartridge(st);
}

std::optional<Cartridge> SqliteCartridgeStore::find_cartridge(const std::string& id) {
  std::lock_guard lock(mutex_);
  return find_cartridge_locked(id);
}

// The most recently used cartridges come first; id breaks ties so that the order is fixed.
std::vector<Cartridge> SqliteCartridgeStore::cartridges_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kCartridgeSelect) +
                        "WHERE c.person_id = ?1 ORDER BY c.last_used_at DESC, c.id");
  st.bind(1, person_id);
  std::vector<Cartridge> out;
  while (st.step()) out.push_back(read_cartridge(st));
  return out;
}

// Two files with the same hash, each 1000 bytes, in two of the person's cartridges count as 2000
// bytes, though only one body is stored.
int64_t SqliteCartridgeStore::stored_bytes_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  // Every file the person holds counts in full, shared body or not: what one holds mustn't
  // change with what others happen to hold. length() of a blob reads its size from the record,
  // not the blob itself.
  auto files = db_.prepare(
      "SELECT COALESCE(SUM(length(b.bytes)), 0) FROM package_files f "
      "JOIN file_bodies b ON b.sha256 = f.sha256 "
      "JOIN cartridges c ON c.id = f.cartridge_id WHERE c.person_id = ?1");
  files.bind(1, person_id);
  // SUM over no rows is NULL, which COALESCE turns into 0.
  int64_t total = files.step() ? files.int64(0) : 0;
  return total + synced_bytes_locked(person_id);
}

int64_t SqliteCartridgeStore::synced_bytes_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  return synced_bytes_locked(person_id);
}

// A person with no synced_usage row has 0 synced bytes.
int64_t SqliteCartridgeStore::synced_bytes_locked(const std::string& person_id) {
  // Kept by triggers on store_items (migration 10).
  auto synced = db_.prepare("SELECT bytes FROM synced_usage WHERE person_id = ?1");
  synced.bind(1, person_id);
  return synced.step() ? synced.int64(0) : 0;
}

int SqliteCartridgeStore::add_version(const std::string& cartridge_id, int64_t size_bytes,
                                      const std::vector<PackageFile>& files, bool has_icon,
                                      int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // The new version row and the cartridge's pointer to it are committed together; if either step
  // throws, commit isn't reached.
  SqliteTransaction tx(db_);
  int version = insert_version_locked(cartridge_id, size_bytes, files, has_icon,
                                      VersionState::kPublished, "", now_ms);
  db_.prepare("UPDATE cartridges SET version = ?2 WHERE id = ?1")
      .bind(1, cartridge_id)
      .bind(2, version)
      .run();
  tx.commit();
  return version;
}

// Returns an empty list for an unknown cartridge or version.
std::vector<std::string> SqliteCartridgeStore::version_paths(const std::string& cartridge_id,
                                                             int version) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  auto st = db_.prepare(
      "SELECT path FROM package_files WHERE cartridge_id = ?1 AND version = ?2 ORDER BY path");
  st.bind(1, cartridge_id).bind(2, version);
  while (st.step()) out.push_back(st.text(0));
  return out;
}

bool SqliteCartridgeStore::has_version(const std::string& cartridge_id, int version) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT 1 FROM versions WHERE cartridge_id = ?1 AND version = ?2");
  st.bind(1, cartridge_id).bind(2, version);
  return st.step();
}

// Loads the whole body into memory; file_body_piece reads large bodies in parts.
std::optional<std::string> SqliteCartridgeStore::package_file(const std::string& cartridge_id,
                                                              int version,
                                                              const std::string& path) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT b.bytes FROM package_files f JOIN file_bodies b ON b.sha256 = f.sha256 "
      "WHERE f.cartridge_id = ?1 AND f.version = ?2 AND f.path = ?3");
  st.bind(1, cartridge_id).bind(2, version).bind(3, path);
  if (!st.step()) return std::nullopt;
  return st.blob(0);
}

std::optional<FileBodyRef> SqliteCartridgeStore::package_file_body(const std::string& cartridge_id,
                                                                   int version,
                                                                   const std::string& path) {
  std::lock_guard lock(mutex_);
  // length() of a blob reads its size from the row's header, not the bytes.
  auto st = db_.prepare(
      "SELECT f.sha256, length(b.bytes) FROM package_files f "
      "JOIN file_bodies b ON b.sha256 = f.sha256 "
      "WHERE f.cartridge_id = ?1 AND f.version = ?2 AND f.path = ?3");
  st.bind(1, cartridge_id).bind(2, version).bind(3, path);
  if (!st.step()) return std::nullopt;
  return FileBodyRef{st.text(0), st.int64(1)};
}

// Finds the body's rowid, opens it read-only (flag 0) and reads one clamped range. For example,
// with size 100: offset 90 and max 50 give 10 bytes; offset 150 gives an empty string; a negative
// offset starts at 0. The length is capped at INT32_MAX because sqlite3_blob_read takes an int.
std::optional<std::string> SqliteCartridgeStore::file_body_piece(const std::string& sha256,
                                                                 int64_t offset, size_t max_bytes) {
  std::lock_guard lock(mutex_);
  int64_t row = 0;
  {
    auto st = db_.prepare("SELECT rowid FROM file_bodies WHERE sha256 = ?1");
    st.bind(1, sha256);
    // An unknown hash answers nullopt, which differs from the empty piece answered past the end.
    if (!st.step()) return std::nullopt;
    row = st.int64(0);
  }
  // An incremental blob reads only the pages that hold the piece, where a query would load the
  // whole body into memory first.
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_.handle(), "main", "file_bodies", "bytes", row, 0, &blob) != SQLITE_OK) {
    db_.throw_last_error("open a file body");
  }
  // The blob is closed on every way out, including a throw from the read.
  std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> closing(blob, sqlite3_blob_close);
  int64_t size = sqlite3_blob_bytes(blob);
  int64_t start = std::clamp<int64_t>(offset, 0, size);
  auto length =
      static_cast<int>(std::min<int64_t>(size - start, std::min<size_t>(max_bytes, INT32_MAX)));
  std::string piece(static_cast<size_t>(length), '\0');
  // A read of length 0 is skipped, so an empty piece never touches the blob.
  if (length > 0 &&
      sqlite3_blob_read(blob, piece.data(), length, static_cast<int>(start)) != SQLITE_OK) {
    db_.throw_last_error("read a file body");
  }
  return piece;
}

// An unknown id updates nothing and raises no error.
void SqliteCartridgeStore::mark_used(const std::string& cartridge_id, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE cartridges SET last_used_at = ?2 WHERE id = ?1")
      .bind(1, cartridge_id)
      .bind(2, now_ms)
      .run();
}

bool SqliteCartridgeStore::delete_cartridge(const std::string& cartridge_id) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  bool existed = delete_cartridges_locked("id = ?1", cartridge_id) > 0;
  tx.commit();
  return existed;
}

// The copy always starts at version 1, whatever the source's version. Its files point at the same
// bodies, so no bytes are duplicated. origin_id takes the source's origin, or the source itself
// when it has none: copying A to B gives B origin A, and copying B to C also gives C origin A.
Cartridge SqliteCartridgeStore::copy_cartridge(const std::string& source_id,
                                               const std::string& new_id,
                                               const std::string& person_id, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  auto source = find_cartridge_locked(source_id);
  // Thrown before anything is written, so the transaction leaves nothing behind.
  if (!source || source->version == 0) throw StorageError("copy of a cartridge without a version");
  db_.prepare(
         "INSERT INTO cartridges (id, person_id, name, version, copied_from, origin_id, "
         "created_at, last_used_at) VALUES (?1, ?2, ?3, 1, ?4, "
         "(SELECT COALESCE(origin_id, id) FROM cartridges WHERE id = ?4), ?5, ?5)")
      .bind(1, new_id)
      .bind(2, person_id)
      .bind(3, source->name)
      .bind(4, source_id)
      .bind(5, now_ms)
      .run();
  // Size and icon come from the source's current version, as read by find_cartridge_locked.
  db_.prepare(
         "INSERT INTO versions (cartridge_id, version, size_bytes, has_icon, created_at) "
         "VALUES (?1, 1, ?2, ?3, ?4)")
      .bind(1, new_id)
      .bind(2, source->size_bytes)
      .bind(3, source->has_icon ? 1 : 0)
      .bind(4, now_ms)
      .run();
  // Only the files of the source's current version are copied.
  db_.prepare(
         "INSERT INTO package_files (cartridge_id, version, path, sha256) "
         "SELECT ?1, 1, path, sha256 FROM package_files WHERE cartridge_id = ?2 AND version = ?3")
      .bind(1, new_id)
      .bind(2, source_id)
      .bind(3, source->version)
      .run();
  tx.commit();
  return *find_cartridge_locked(new_id);
}

int SqliteCartridgeStore::delete_idle_cartridges(int64_t before_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  // The cutoff is strict: a cartridge last used exactly at before_ms stays.
  int removed = static_cast<int>(delete_cartridges_locked("last_used_at < ?1", before_ms));
  tx.commit();
  return removed;
}

}  // namespace qb
