// The PostgreSQL schema as numbered steps, like SQLite's: the database records how many it has
// taken, and a service applies the rest when it starts. Several instances may start at once
// against one database, so the steps run under an advisory lock: the first applies them and
// the others find them done.
#pragma once

#include <string>
#include <vector>

#include "storage/postgres/postgres_connection.h"

namespace qb {

const std::vector<std::string>& postgres_migrations();

// Applies the steps the database hasn't taken, all in one transaction; throws StorageError
// (a database written by a newer service is refused).
void migrate_postgres(PgConnection& conn, const std::vector<std::string>& steps);

}  // namespace qb
