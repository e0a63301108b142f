// The one SQLite connection every role of a SqliteStores uses, and the lock that lets one call
// at a time use it. A role's method holds the lock for its whole transaction; helpers named
// *_locked expect it held (and, where they say so, a transaction open).
#pragma once

#include <mutex>
#include <string>

#include "storage/sqlite/sqlite_db.h"
#include "storage/storage_error.h"

namespace qb {

struct SqliteConnection {
  SqliteConnection(const std::string& path, SqliteDb::IfMissing if_missing)
      : db(path, if_missing) {}

  std::mutex mutex;
  SqliteDb db;
};

// What each SQLite role class starts from: the shared connection and its lock.
class SqliteRole {
 protected:
  explicit SqliteRole(SqliteConnection& connection)
      : mutex_(connection.mutex), db_(connection.db) {}

  std::mutex& mutex_;
  SqliteDb& db_;
};

}  // namespace qb
