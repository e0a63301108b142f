// A thin owner of one SQLite connection: prepared statements cached by their text, RAII
// transactions, errors as StorageError. Not thread-safe: its owner serialises use.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

class SqliteStatement {
 public:
  explicit SqliteStatement(sqlite3_stmt* stmt, sqlite3* db);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters are numbered from 1, as in SQL's "?1".
  SqliteStatement& bind(int index, int64_t value);
  SqliteStatement& bind(int index, int value) { return bind(index, int64_t(value)); }
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  SqliteStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqliteStatement& bind_blob(int index, std::string_view bytes);
  SqliteStatement& bind_null(int index);
  SqliteStatement& bind(int index, const std::optional<std::string>& text);
  SqliteStatement& bind(int index, const std::optional<int64_t>& value);

  // True while a row is available; false once done.
  bool step();
  // Runs to completion (for writes).
  void run();

  int64_t int64(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;
  bool is_null(int column) const;
  int type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL, ...
  std::optional<std::string> optional_text(int column) const;
  std::optional<int64_t> optional_int64(int column) const;

 private:
  sqlite3_stmt* stmt_;
  sqlite3* db_;
};

class SqliteDb {
 public:
  // What opening a file that isn't there does: an operator's command fails rather than leave
  // an empty database where the data was.
  enum class IfMissing { kCreate, kFail };
  // Opens the file; throws StorageError.
  explicit SqliteDb(const std::string& path, IfMissing if_missing = IfMissing::kCreate);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  void exec(const std::string& sql);
  // A statement reset and ready for binding; valid until the next prepare of the same text.
  SqliteStatement prepare(const std::string& sql);
  int64_t changes() const;
  sqlite3* handle() { return db_; }
  // Throws the connection's latest error as StorageError (StorageDamaged for damaged data),
  // for calls made on handle() directly.
  [[noreturn]] void throw_last_error(const std::string& what);

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK unless commit() was called.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDb& db);
  ~SqliteTransaction();
  void commit();

 private:
  SqliteDb& db_;
  bool done_ = false;
};

}  // namespace qb
