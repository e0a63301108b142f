// PostgresCartridgeStore: a cartridge's versions as the Studio sees them: drafts beside the
// published ones, keeping, discarding and going back.
#include "storage/postgres/cartridge_store.h"
#include "storage/stored_state.h"

#include "util/encoding.h"

namespace qb {
namespace {

// Filters only by cartridge and ends in a space, so callers append "AND ..." or "ORDER BY ..."
// straight after it.
constexpr const char* kVersionSelect =
    "SELECT version, state, summary, created_at FROM versions WHERE cartridge_id = $1 ";

// Column order follows kVersionSelect; the version number is narrowed from int64 to int.
VersionInfo read_version(const PgResult& r, int row) {
  return VersionInfo{static_cast<int>(r.int64(row, 0)), stored_state<VersionState>(r.text(row, 1)),
                     r.text(row, 2), r.int64(row, 3)};
}

}  // namespace

int PostgresCartridgeStore::insert_version_on(PgConnection& c, const std::string& cartridge_id,
                                              int64_t size_bytes,
                                              const std::vector<PackageFile>& files, bool has_icon,
                                              VersionState state, const std::string& summary,
                                              int64_t now_ms) {
  // The first version of a cartridge is 1. Discarding keeps the versions row with state
  // 'discarded', so a discarded number stays taken and the next version goes past it.
  auto next = c.run("SELECT COALESCE(MAX(version), 0) + 1 FROM versions WHERE cartridge_id = $1",
                    PgParams().add(cartridge_id));
  int version = static_cast<int>(next.int64(0, 0));
  c.run(
      "INSERT INTO versions (cartridge_id, version, size_bytes, has_icon, created_at, state, "
      "summary) VALUES ($1, $2, $3, $4, $5, $6, $7)",
      PgParams()
          .add(cartridge_id)
          .add(version)
          .add(size_bytes)
          .add(has_icon)
          .add(now_ms)
          .add(to_text(state))
          .add(summary));
  // A body goes in under its hex digest and ON CONFLICT DO NOTHING skips it when identical bytes
  // are already stored, so versions and cartridges share bodies; package_files only points at the
  // digest.
  for (const auto& file : files) {
    const std::string body = sha256_hex(file.bytes);
    c.run("INSERT INTO file_bodies (sha256, bytes) VALUES ($1, $2) ON CONFLICT DO NOTHING",
          PgParams().add(body).add_bytes(file.bytes));
    c.run("INSERT INTO package_files (cartridge_id, version, path, sha256) VALUES ($1, $2, $3, $4)",
          PgParams().add(cartridge_id).add(version).add(file.path).add(body));
  }
  return version;
}

// Rebuilds each file from its body by joining on the digest, sorted by path; an unknown cartridge
// or version, or one whose files were deleted on discarding, gives an empty list.
std::vector<PackageFile> PostgresCartridgeStore::package_files(const std::string& cartridge_id,
                                                               int version) {
  auto r =
      run("SELECT f.path, b.bytes FROM package_files f JOIN file_bodies b ON b.sha256 = f.sha256 "
          "WHERE f.cartridge_id = $1 AND f.version = $2 ORDER BY f.path",
          PgParams().add(cartridge_id).add(version));
  std::vector<PackageFile> files;
  for (int i = 0; i < r.rows(); ++i) files.push_back(PackageFile{r.text(i, 0), r.bytes(i, 1)});
  return files;
}

std::vector<VersionInfo> PostgresCartridgeStore::versions_of(const std::string& cartridge_id) {
  // Newest version first.
  auto r = run(std::string(kVersionSelect) + "ORDER BY version DESC", PgParams().add(cartridge_id));
  std::vector<VersionInfo> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_version(r, i));
  return out;
}

std::optional<VersionInfo> PostgresCartridgeStore::find_version(const std::string& cartridge_id,
                                                                int version) {
  // Any state is found here, drafts and discarded versions included.
  auto r = run(std::string(kVersionSelect) + "AND version = $2",
               PgParams().add(cartridge_id).add(version));
  if (!r.rows()) return std::nullopt;
  return read_version(r, 0);
}

// Runs its steps in order: flip the named draft to `state`; only if that matched, set the status
// of the edit that produced it, discard the cartridge's older drafts, then drop the files of every
// discarded version. Example: drafts 3, 4 and 5, keep 5: 5 becomes published, 3 and 4 discarded,
// and the package_files of 3 and 4 go.
bool PostgresCartridgeStore::settle_draft_on(PgConnection& c, const std::string& cartridge_id,
                                             int version, VersionState state,
                                             EditStatus edit_status, int64_t now_ms) {
  auto settled = c.run(
      "UPDATE versions SET state = $3 WHERE cartridge_id = $1 AND version = $2 AND state = 'draft'",
      PgParams().add(cartridge_id).add(version).add(to_text(state)));
  // Zero rows covers an unknown cartridge, an unknown version and one already published or
  // discarded; nothing further runs then.
  if (settled.affected() == 0) return false;
  // Matches the edit by its draft_version; if no edit made this version the update touches no row.
  c.run(
      "UPDATE edits SET status = $3, updated_at = $4 WHERE cartridge_id = $1 AND draft_version = "
      "$2",
      PgParams().add(cartridge_id).add(version).add(to_text(edit_status)).add(now_ms));
  // The cartridge's older drafts, each replaced by a newer one, are settled with it: nobody sees
  // them any more, and left as drafts they would fill the person's share for good.
  c.run(
      "UPDATE versions SET state = 'discarded' WHERE cartridge_id = $1 AND version < $2 "
      "AND state = 'draft'",
      PgParams().add(cartridge_id).add(version));
  // Only package_files rows go; the versions rows stay as 'discarded' and the file_bodies stay,
  // since another version can point at the same digest.
  c.run(
      "DELETE FROM package_files WHERE cartridge_id = $1 AND version IN (SELECT version FROM "
      "versions WHERE cartridge_id = $1 AND state = 'discarded')",
      PgParams().add(cartridge_id));
  return true;
}

bool PostgresCartridgeStore::keep_draft(const std::string& cartridge_id, int version,
                                        int64_t now_ms) {
  return transaction([&](PgConnection& c) {
    // Both steps share one transaction, so the cartridge is only moved to a version that was
    // really settled as published.
    if (!settle_draft_on(c, cartridge_id, version, VersionState::kPublished, EditStatus::kKept,
                         now_ms))
      return false;
    c.run("UPDATE cartridges SET version = $2 WHERE id = $1",
          PgParams().add(cartridge_id).add(version));
    return true;
  });
}

bool PostgresCartridgeStore::discard_draft(const std::string& cartridge_id, int version,
                                           int64_t now_ms) {
  return transaction([&](PgConnection& c) {
    return settle_draft_on(c, cartridge_id, version, VersionState::kDiscarded,
                           EditStatus::kDiscarded, now_ms);
  });
}

// One statement with an EXISTS guard: unknown cartridge, draft or discarded version all update no
// row and answer false. Going back to the version already current still matches the row and
// answers true.
bool PostgresCartridgeStore::restore_version(const std::string& cartridge_id, int version) {
  return run("UPDATE cartridges SET version = $2 WHERE id = $1 AND EXISTS (SELECT 1 FROM versions "
             "WHERE cartridge_id = $1 AND version = $2 AND state = 'published')",
             PgParams().add(cartridge_id).add(version))
             .affected() > 0;
}

}  // namespace qb
