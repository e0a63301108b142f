#include "storage/sqlite/sqlite_stores.h"

#include "storage/sqlite/sqlite_migrations.h"
#include "storage/sqlite/sqlite_sha256.h"

namespace qb {

// Members are built in the order the header declares them, not the order written here:
// cartridges_, rooms_ and sync_ are declared before persons_, edits_, links_ and reports_, so they
// exist before those roles take them.
SqliteStores::SqliteStores(const std::string& data_dir, int64_t now_ms, Opener opener)
    : connection_(data_dir + "/" + kMainFile, opener == Opener::kService
                                                  ? SqliteDb::IfMissing::kCreate
                                                  : SqliteDb::IfMissing::kFail),
      nonces_(
          opener == Opener::kService ? std::optional(data_dir + "/" + kNonceFile) : std::nullopt,
          now_ms),
      cartridges_(connection_),
      rooms_(connection_),
      sync_(connection_),
      persons_(connection_, cartridges_, rooms_),
      blocks_(connection_),
      edits_(connection_, cartridges_),
      links_(connection_, persons_, sync_),
      reports_(connection_, cartridges_),
      secrets_(connection_) {
  SqliteDb& db = connection_.db;
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = FULL");
  db.exec("PRAGMA foreign_keys = ON");
  // What is deleted is overwritten with zeros, whatever the SQLite build's default: an erased
  // person's text must not stay in the file's free space.
  db.exec("PRAGMA secure_delete = ON");
  // Registered before the migrations run, since migration SQL may call sha256_hex to name file
  // bodies.
  register_sqlite_sha256(db);
  migrate_sqlite(db, sqlite_migrations());
}

Stores SqliteStores::stores() {
  return {nonces_, persons_, blocks_,  cartridges_, edits_,
          links_,  sync_,    reports_, rooms_,      secrets_};
}

}  // namespace qb
