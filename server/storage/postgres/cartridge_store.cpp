// PostgresCartridgeStore: cloud cartridges, their versions and the files of each version.
#include "storage/postgres/cartridge_store.h"

#include <algorithm>

namespace qb {
namespace {

// Left join on the current version, so a cartridge with no version row still comes back with size
// 0 and no icon; the trailing space lets callers append WHERE, and the column order is what
// read_cartridge indexes.
constexpr const char* kCartridgeSelect =
    "SELECT c.id, c.person_id, c.name, c.version, COALESCE(v.size_bytes, 0), "
    "COALESCE(v.has_icon, 0), c.copied_from, c.created_at, c.last_used_at, c.taken_down_at, "
    "c.takedown_reason FROM cartridges c "
    "LEFT JOIN versions v ON v.cartridge_id = c.id AND v.version = c.version ";

// Columns 6, 9 and 10 may be null and are read as optionals; the rest must be present.
Cartridge read_cartridge(const PgResult& r, int row) {
  Cartridge c;
  c.id = r.text(row, 0);
  c.person_id = r.text(row, 1);
  c.name = r.text(row, 2);
  c.version = static_cast<int>(r.int64(row, 3));
  c.size_bytes = r.int64(row, 4);
  c.has_icon = r.int64(row, 5) != 0;
  c.copied_from = r.optional_text(row, 6);
  c.created_at = r.int64(row, 7);
  c.last_used_at = r.int64(row, 8);
  c.taken_down_at = r.optional_int64(row, 9);
  c.takedown_reason = r.optional_text(row, 10);
  return c;
}

}  // namespace

// A cartridge's rows are in several tables; its edits, wait-list entries, the reports about it,
// its files and versions go before it. File bodies no other file holds leave with its files (a
// trigger of the schema sees to that).
int64_t PostgresCartridgeStore::delete_cartridges_on(PgConnection& c, const std::string& condition,
                                                     const PgParams& value) {
  // condition is spliced into the SQL as text and evaluated once per table against the same value
  // list, so callers pass only fixed fragments with their value as $1; the count answered is of
  // cartridges rows alone.
  const std::string picked = "(SELECT id FROM cartridges WHERE " + condition + ")";
  for (const char* table : {"edits", "waitlist", "reports", "package_files", "versions"}) {
    c.run(std::string("DELETE FROM ") + table + " WHERE cartridge_id IN " + picked, value);
  }
  return c.run("DELETE FROM cartridges WHERE " + condition, value).affected();
}

Cartridge PostgresCartridgeStore::create_cartridge(const std::string& id,
                                                   const std::string& person_id,
                                                   const std::string& name, int64_t now_ms) {
  // One pooled connection serves both the insert and the read back, so the new row is read on the
  // connection that wrote it.
  auto conn = pool_.take();
  conn->run(
      "INSERT INTO cartridges (id, person_id, name, created_at, last_used_at) "
      "VALUES ($1, $2, $3, $4, $4)",
      PgParams().add(id).add(person_id).add(name).add(now_ms));
  // Dereferenced without a check: the row was just inserted on this connection.
  return *find_cartridge_on(*conn, id);
}

std::optional<Cartridge> PostgresCartridgeStore::find_cartridge_on(PgConnection& c,
                                                                   const std::string& id) {
  auto r = c.run(std::string(kCartridgeSelect) + "WHERE c.id = $1", PgParams().add(id));
  if (!r.rows()) return std::nullopt;
  return read_cartridge(r, 0);
}

std::optional<Cartridge> PostgresCartridgeStore::find_cartridge(const std::string& id) {
  auto conn = pool_.take();
  return find_cartridge_on(*conn, id);
}

std::vector<Cartridge> PostgresCartridgeStore::cartridges_of(const std::string& person_id) {
  // Ties on last_used_at fall back to id, so the order is stable between calls.
  auto r = run(
      std::string(kCartridgeSelect) + "WHERE c.person_id = $1 ORDER BY c.last_used_at DESC, c.id",
      PgParams().add(person_id));
  std::vector<Cartridge> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_cartridge(r, i));
  return out;
}

namespace {
// The bytes of a person's synced values with their record stamps, as a subquery on $1.
// Kept by a trigger on store_items (migration 3).
constexpr const char* kSyncedBytes =
    "COALESCE((SELECT bytes FROM synced_usage WHERE person_id = $1), 0)";
}  // namespace

// Example: one 1000-byte file kept unchanged in versions 1 and 2 adds 2000 bytes; the synced bytes
// are added by the same $1 subquery.
int64_t PostgresCartridgeStore::stored_bytes_of(const std::string& person_id) {
  // Every file the person holds counts in full, shared body or not.
  auto r =
      run(std::string("SELECT (SELECT COALESCE(SUM(octet_length(b.bytes)), 0) FROM package_files f "
                      "JOIN file_bodies b ON b.sha256 = f.sha256 "
                      "JOIN cartridges c ON c.id = f.cartridge_id WHERE c.person_id = $1) + ") +
              kSyncedBytes,
          PgParams().add(person_id));
  return r.int64(0, 0);
}

// A person with no synced_usage row counts 0 through the COALESCE.
int64_t PostgresCartridgeStore::synced_bytes_of(const std::string& person_id) {
  return run(std::string("SELECT ") + kSyncedBytes, PgParams().add(person_id)).int64(0, 0);
}

int PostgresCartridgeStore::add_version(const std::string& cartridge_id, int64_t size_bytes,
                                        const std::vector<PackageFile>& files, bool has_icon,
                                        int64_t now_ms) {
  // The version row and the cartridge's pointer to it commit together or not at all.
  return transaction([&](PgConnection& c) {
    int version = insert_version_on(c, cartridge_id, size_bytes, files, has_icon,
                                    VersionState::kPublished, "", now_ms);
    c.run("UPDATE cartridges SET version = $2 WHERE id = $1",
          PgParams().add(cartridge_id).add(version));
    return version;
  });
}

std::vector<std::string> PostgresCartridgeStore::version_paths(const std::string& cartridge_id,
                                                               int version) {
  // Ordered by path, as the interface promises; a missing version just gives no rows.
  auto r =
      run("SELECT path FROM package_files WHERE cartridge_id = $1 AND version = $2 ORDER BY path",
          PgParams().add(cartridge_id).add(version));
  std::vector<std::string> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, 0));
  return out;
}

bool PostgresCartridgeStore::has_version(const std::string& cartridge_id, int version) {
  // Looks only at the versions table, not at whether the version still has files.
  return run("SELECT 1 FROM versions WHERE cartridge_id = $1 AND version = $2",
             PgParams().add(cartridge_id).add(version))
             .rows() > 0;
}

// Fetches the whole body in one row; package_file_body with file_body_piece reads large ones in
// parts.
std::optional<std::string> PostgresCartridgeStore::package_file(const std::string& cartridge_id,
                                                                int version,
                                                                const std::string& path) {
  auto r =
      run("SELECT b.bytes FROM package_files f JOIN file_bodies b ON b.sha256 = f.sha256 "
          "WHERE f.cartridge_id = $1 AND f.version = $2 AND f.path = $3",
          PgParams().add(cartridge_id).add(version).add(path));
  if (!r.rows()) return std::nullopt;
  return r.bytes(0, 0);
}

std::optional<FileBodyRef> PostgresCartridgeStore::package_file_body(
    const std::string& cartridge_id, int version, const std::string& path) {
  auto r =
      run("SELECT f.sha256, octet_length(b.bytes) FROM package_files f "
          "JOIN file_bodies b ON b.sha256 = f.sha256 "
          "WHERE f.cartridge_id = $1 AND f.version = $2 AND f.path = $3",
          PgParams().add(cartridge_id).add(version).add(path));
  if (!r.rows()) return std::nullopt;
  // The sha256 answered is the key file_body_piece takes.
  return FileBodyRef{r.text(0, 0), r.int64(0, 1)};
}

// SQL substring counts from 1, so offset 0 becomes FROM 1; a negative offset is read as 0 and the
// length is capped at INT32_MAX. Example: offset 65536 with max 65536 asks FROM 65537 FOR 65536.
std::optional<std::string> PostgresCartridgeStore::file_body_piece(const std::string& sha256,
                                                                   int64_t offset,
                                                                   size_t max_bytes) {
  // substring of a bytea kept out of line fetches only the chunks that hold the piece (a
  // compressed one is unpacked only as far as the piece ends).
  auto r = run("SELECT substring(bytes FROM $2 FOR $3) FROM file_bodies WHERE sha256 = $1",
               PgParams()
                   .add(sha256)
                   .add(std::max<int64_t>(offset, 0) + 1)
                   .add(static_cast<int64_t>(std::min<size_t>(max_bytes, INT32_MAX))));
  // An offset at or past the end gives an empty string, not nullopt; nullopt means no body with
  // that hash.
  if (!r.rows()) return std::nullopt;
  return r.bytes(0, 0);
}

// No check that the cartridge exists; an unknown id updates nothing.
void PostgresCartridgeStore::mark_used(const std::string& cartridge_id, int64_t now_ms) {
  run("UPDATE cartridges SET last_used_at = $2 WHERE id = $1",
      PgParams().add(cartridge_id).add(now_ms));
}

bool PostgresCartridgeStore::delete_cartridge(const std::string& cartridge_id) {
  // The child deletes and the cartridge delete commit together; false when the id matched no
  // cartridge.
  return transaction([&](PgConnection& c) {
    return delete_cartridges_on(c, "id = $1", PgParams().add(cartridge_id)) > 0;
  });
}

Cartridge PostgresCartridgeStore::copy_cartridge(const std::string& source_id,
                                                 const std::string& new_id,
                                                 const std::string& person_id, int64_t now_ms) {
  return transaction([&](PgConnection& c) {
    auto source = find_cartridge_on(c, source_id);
    // Version 0 means the source has no current version to copy.
    if (!source || source->version == 0)
      throw StorageError("copy of a cartridge without a version");
    // copied_from names the direct source, origin_id the first cartridge of the chain: copying A
    // gives B with origin A, and copying B gives C with origin A too.
    c.run(
        "INSERT INTO cartridges (id, person_id, name, version, copied_from, origin_id, "
        "created_at, last_used_at) VALUES ($1, $2, $3, 1, $4, "
        "(SELECT COALESCE(origin_id, id) FROM cartridges WHERE id = $4), $5, $5)",
        PgParams().add(new_id).add(person_id).add(source->name).add(source_id).add(now_ms));
    // Size and icon come from the source's current version, read through kCartridgeSelect.
    c.run(
        "INSERT INTO versions (cartridge_id, version, size_bytes, has_icon, created_at) "
        "VALUES ($1, 1, $2, $3, $4)",
        PgParams().add(new_id).add(source->size_bytes).add(source->has_icon).add(now_ms));
    // Only path and hash rows are copied; the bodies are shared by hash, so no file bytes are
    // duplicated.
    c.run(
        "INSERT INTO package_files (cartridge_id, version, path, sha256) "
        "SELECT $1, 1, path, sha256 FROM package_files WHERE cartridge_id = $2 AND version = $3",
        PgParams().add(new_id).add(source_id).add(source->version));
    return *find_cartridge_on(c, new_id);
  });
}

// Strictly before before_ms; the count is of cartridges removed, not of their version or file
// rows.
int PostgresCartridgeStore::delete_idle_cartridges(int64_t before_ms) {
  return transaction([&](PgConnection& c) {
    return static_cast<int>(
        delete_cartridges_on(c, "last_used_at < $1", PgParams().add(before_ms)));
  });
}

}  // namespace qb
