// The SQLite schema as numbered steps. A data folder records how many steps it has taken
// (PRAGMA user_version); starting a newer service applies the rest, each in its own
// transaction. Steps are never edited once released: a change is a new step.
#pragma once

#include <string>
#include <vector>

#include "storage/sqlite/sqlite_db.h"

namespace qb {

const std::vector<std::string>& sqlite_migrations();

// Brings the database up to date; throws StorageError for a schema newer than this program.
void migrate_sqlite(SqliteDb& db, const std::vector<std::string>& steps);

}  // namespace qb
