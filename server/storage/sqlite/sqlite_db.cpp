/*
 * Wraps one SQLite connection. SqliteDb opens the file, keeps one prepared statement per SQL text
 * and turns failures into StorageError, or StorageDamaged for corrupt data. SqliteStatement is a
 * non-owning, chainable view of a cached statement that it resets when it is destroyed.
 * SqliteTransaction brackets work in BEGIN IMMEDIATE and COMMIT, and rolls back on any exit that
 * skips commit().
 */
#include "storage/sqlite/sqlite_db.h"

#include "storage/storage_error.h"

namespace qb {
namespace {
[[noreturn]] void throw_error(sqlite3* db, const std::string& text) {
  // Extended result codes are on (see the constructor), so the low byte recovers the primary code:
  // SQLITE_CORRUPT_VTAB (267) & 0xff gives SQLITE_CORRUPT (11). A null handle can only mean the
  // connection was never allocated.
  int code = db ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) throw StorageDamaged(text);
  throw StorageError(text);
}

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw_error(db, what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
}  // namespace

SqliteStatement::SqliteStatement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}

// The statement belongs to the connection's cache; leave it reset for the next use.
SqliteStatement::~SqliteStatement() {
  // Reset and clear so the cached statement starts its next use with no pending step and no values
  // left from this one.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed string may be gone before step()
  // runs.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::string_view bytes) {
  if (sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as busy or a constraint failure, throws; fail() never returns.
  fail(db_, "step");
}

void SqliteStatement::run() {
  // Stepping past rows until done is what lets writes, and triggers fired by them, complete.
  while (step()) {
  }
}

int64_t SqliteStatement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string SqliteStatement::text(int column) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A NULL column gives an empty string, the same as empty text; use optional_text to tell the two
  // apart. The text pointer is taken before the byte count so the count matches the converted
  // value.
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : "";
}

std::string SqliteStatement::blob(int column) const {
  auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : "";
}

bool SqliteStatement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int SqliteStatement::type(int column) const { return sqlite3_column_type(stmt_, column); }

std::optional<std::string> SqliteStatement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<int64_t> SqliteStatement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

SqliteDb::SqliteDb(const std::string& path, IfMissing if_missing) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (if_missing == IfMissing::kCreate) flags |= SQLITE_OPEN_CREATE;
  // A failed open can still allocate a handle that carries the message and must be closed; a null
  // handle means allocation failed.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StorageError("can't open " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);  // an outside backup may hold the lock briefly
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDb::~SqliteDb() {
  // Cached statements are finalised first, because sqlite3_close refuses to close a connection
  // that still has unfinalised statements.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

void SqliteDb::exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw_error(db_, "exec: " + message);
  }
}

SqliteStatement SqliteDb::prepare(const std::string& sql) {
  // Statements are keyed by their exact SQL text and stay prepared until the connection is
  // destroyed.
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      fail(db_, "prepare");
    }
    it = cache_.emplace(sql, stmt).first;
  }
  // The returned object borrows the cached handle, so two live statements with the same text share
  // one handle and would disturb each other.
  return SqliteStatement(it->second, db_);
}

int64_t SqliteDb::changes() const { return sqlite3_changes64(db_); }

void SqliteDb::throw_last_error(const std::string& what) { fail(db_, what); }

// IMMEDIATE takes the write lock at BEGIN, so waiting for that lock falls under the busy timeout
// here instead of failing later partway through the work.
SqliteTransaction::SqliteTransaction(SqliteDb& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
  if (done_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
    // The connection already rolled back (a failed COMMIT does); nothing more to undo.
  }
}

void SqliteTransaction::commit() {
  // done_ is set only after COMMIT succeeds; if it throws, the destructor still tries to ROLLBACK.
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace qb
