// The SQL function sha256_hex(X): the lower-case hex SHA-256 of a blob or text, as
// util/encoding.h's sha256_hex spells it, so SQL (migrations) can name file bodies the way the
// service does.
#pragma once

#include "storage/sqlite/sqlite_db.h"

namespace qb {

void register_sqlite_sha256(SqliteDb& db);

}  // namespace qb
