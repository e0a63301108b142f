/*
 * Adds the SQL function sha256_hex(x), which returns the hex SHA-256 of x's bytes as text, or NULL
 * for NULL. Schema step 7 calls it, so it must be registered on the connection before
 * migrate_sqlite runs.
 */
#include "storage/sqlite/sqlite_sha256.h"

#include <string_view>

#include "storage/storage_error.h"
#include "util/encoding.h"

namespace qb {
namespace {

void sha256_hex_function(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // Bytes first, then their length: sqlite3_value_bytes may convert the value.
  const void* bytes = sqlite3_value_blob(args[0]);
  // Text values are hashed as their stored bytes; a number is first converted to its text form.
  auto size = static_cast<size_t>(sqlite3_value_bytes(args[0]));
  std::string hex = sha256_hex(std::string_view(static_cast<const char*>(bytes), size));
  // TRANSIENT copies the digest, because hex is destroyed when this function returns.
  sqlite3_result_text(context, hex.data(), static_cast<int>(hex.size()), SQLITE_TRANSIENT);
}

}  // namespace

void register_sqlite_sha256(SqliteDb& db) {
  if (sqlite3_create_function_v2(db.handle(), "sha256_hex", 1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 sha256_hex_function, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw StorageError(std::string("can't add sha256_hex to SQLite: ") +
                       sqlite3_errmsg(db.handle()));
  }
}

}  // namespace qb
