/*
 * Inspection helpers for the conformance suite that read a backend's data directly, bypassing the
 * store. Each SQLite call opens its own SqliteDb on the main file in the test's folder. Each
 * Postgres call opens its own PgConnection on the test database's URL. columns_holding searches
 * every column of every table for a substring, count_rows counts a table's rows, and run_sql
 * executes raw statements.
 */
#include "storage_backends.h"

#include <set>

#include "storage/postgres/postgres_connection.h"
#include "storage/sqlite/sqlite_db.h"

namespace qb::testing {

std::vector<std::string> SqliteBackend::columns_holding(const std::string& mark, size_t* tables) {
  SqliteDb db(folder_.path() + "/" + SqliteStores::kMainFile);
  std::vector<std::string> names, found;
  auto list = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  while (list.step()) names.push_back(list.text(0));
  // This counts every table listed, including empty ones and ones where nothing matched.
  if (tables) *tables = names.size();
  for (const auto& table : names) {
    std::vector<std::string> columns;
    auto info = db.prepare("SELECT name FROM pragma_table_info(?1)");
    info.bind(1, table);
    while (info.step()) columns.push_back(info.text(0));
    for (const auto& column : columns) {
      auto st = db.prepare("SELECT COUNT(*) FROM \"" + table + "\" WHERE instr(CAST(\"" + column +
                           "\" AS TEXT), ?1) > 0");
      st.bind(1, mark);
      if (st.step() && st.int64(0) > 0) found.push_back(table + "." + column);
    }
  }
  return found;
}

int64_t SqliteBackend::count_rows(const std::string& table) {
  SqliteDb db(folder_.path() + "/" + SqliteStores::kMainFile);
  auto st = db.prepare("SELECT count(*) FROM \"" + table + "\"");
  // -1 means the count query returned no row.
  return st.step() ? st.int64(0) : -1;
}

void SqliteBackend::run_sql(const std::string& sql) {
  SqliteDb(folder_.path() + "/" + SqliteStores::kMainFile).exec(sql);
}

void PostgresBackend::run_sql(const std::string& sql) { PgConnection(url()).run(sql); }

int64_t PostgresBackend::count_rows(const std::string& table) {
  PgConnection db(url());
  return db.run("SELECT count(*) FROM \"" + table + "\"").int64(0, 0);
}

// information_schema yields one row per column, so tables are counted through a set of distinct
// names. In bytea columns the mark is converted to UTF-8 bytes, because a text comparison would
// not match raw bytes.
std::vector<std::string> PostgresBackend::columns_holding(const std::string& mark, size_t* tables) {
  PgConnection db(url());
  auto columns = db.run(
      "SELECT table_name, column_name, data_type FROM information_schema.columns "
      "WHERE table_schema = 'public' ORDER BY table_name, ordinal_position");
  std::set<std::string> names;
  std::vector<std::string> found;
  for (int i = 0; i < columns.rows(); ++i) {
    std::string table = columns.text(i, 0), column = columns.text(i, 1);
    names.insert(table);
    // Bytes are searched as bytes, everything else as its text.
    std::string where = columns.text(i, 2) == "bytea"
                            ? "position(convert_to($1, 'UTF8') in \"" + column + "\") > 0"
                            : "strpos(\"" + column + "\"::text, $1) > 0";
    auto hits =
        db.run("SELECT COUNT(*) FROM \"" + table + "\" WHERE " + where, PgParams().add(mark));
    // int64(0, 0) is row 0, column 0 of the COUNT result.
    if (hits.int64(0, 0) > 0) found.push_back(table + "." + column);
  }
  if (tables) *tables = names.size();
  return found;
}

}  // namespace qb::testing
