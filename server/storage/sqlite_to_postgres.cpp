/*
 * Copies every table of a data folder's SQLite database, and the records of its nonce journal,
 * into a PostgreSQL database inside one serializable transaction. Both stores are constructed
 * first, so each brings its own schema up to date. Then the SQLite tables and their columns are
 * listed, and each is checked to exist and be empty in PostgreSQL before its rows are copied with
 * parameterized inserts. After the copy, sequence-backed columns are moved past the copied values,
 * and row counts are compared on both sides. Only then is the transaction committed; any exception
 * rolls it back and is rethrown.
 */
#include "storage/sqlite_to_postgres.h"

#include "storage/nonce_journal.h"
#include "storage/postgres/postgres_connection.h"
#include "storage/postgres/postgres_stores.h"
#include "storage/sqlite/sqlite_stores.h"

namespace qb {
namespace {

struct SourceTable {
  std::string name;
  std::vector<std::string> columns;
  bool has_rowid = true;
};

// Tables come back in name order, excluding SQLite's own sqlite_ tables, and columns come in cid
// order, which is their declaration order.
std::vector<SourceTable> tables_of(SqliteDb& db) {
  std::vector<SourceTable> tables;
  auto list = db.prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY name");
  while (list.step()) {
    // has_rowid is false when the stored CREATE text contains "WITHOUT ROWID", and copy_table then
    // reads that table without ORDER BY rowid.
    tables.push_back({list.text(0), {}, list.text(1).find("WITHOUT ROWID") == std::string::npos});
  }
  for (auto& table : tables) {
    auto info = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    info.bind(1, table.name);
    while (info.step()) table.columns.push_back(info.text(0));
  }
  return tables;
}

// Double quotes make the name an identifier in both SQLite and PostgreSQL, keeping its case as
// written.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

int64_t count_in(PgConnection& pg, const std::string& table) {
  return pg.run("SELECT count(*) FROM " + quoted(table)).int64(0, 0);
}

int64_t count_in(SqliteDb& db, const std::string& table) {
  auto st = db.prepare("SELECT count(*) FROM " + quoted(table));
  // A statement that yields no row counts as 0.
  return st.step() ? st.int64(0) : 0;
}

// Copies one table row by row, in the order SQLite made them (edits keep their order so).
int64_t copy_table(SqliteDb& db, PgConnection& pg, const SourceTable& table) {
  std::string names, places;
  // For columns id and body this builds names "\"id\", \"body\"" and places "$1, $2".
  for (size_t i = 0; i < table.columns.size(); ++i) {
    names += (i ? ", " : "") + quoted(table.columns[i]);
    places += (i ? ", $" : "$") + std::to_string(i + 1);
  }
  const std::string insert =
      "INSERT INTO " + quoted(table.name) + " (" + names + ") VALUES (" + places + ")";
  auto rows = db.prepare("SELECT " + names + " FROM " + quoted(table.name) +
                         (table.has_rowid ? " ORDER BY rowid" : ""));
  int64_t copied = 0;
  while (rows.step()) {
    PgParams values;
    for (int c = 0; c < static_cast<int>(table.columns.size()); ++c) {
      // Integers, NULLs and blobs keep their kind, while text and floating-point values both go as
      // text.
      switch (rows.type(c)) {
        case SQLITE_NULL:
          values.add_null();
          break;
        case SQLITE_INTEGER:
          values.add(rows.int64(c));
          break;
        case SQLITE_BLOB:
          values.add_bytes(rows.blob(c));
          break;
        default:
          values.add(rows.text(c));
          break;
      }
    }
    // Each row is one insert inside the caller's open transaction, so nothing is visible until
    // COMMIT.
    pg.run(insert, values);
    ++copied;
  }
  return copied;
}

}  // namespace

std::vector<CopiedTable> copy_sqlite_to_postgres(const std::string& data_dir,
                                                 const std::string& url, int64_t now_ms) {
  // Both schemas up to date first, each by its own store.
  SqliteStores{data_dir, now_ms, SqliteStores::Opener::kOperator};
  PostgresStores{url, PostgresOptions{1}};
  NonceJournal journal(data_dir + "/" + SqliteStores::kNonceFile, now_ms);

  // The main database must already exist; kFail keeps an empty one from being created here.
  SqliteDb db(data_dir + "/" + SqliteStores::kMainFile, SqliteDb::IfMissing::kFail);
  PgConnection pg(url);
  const auto tables = tables_of(db);
  std::vector<CopiedTable> copied;
  // A single transaction around every table lets a failure anywhere leave PostgreSQL as it was.
  pg.exec("BEGIN ISOLATION LEVEL SERIALIZABLE");
  try {
    pg.exec("SET CONSTRAINTS ALL DEFERRED");  // tables come in name order, not by reference
    for (const auto& table : tables) {
      if (!pg.run("SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() "
                  "AND table_name = $1",
                  PgParams().add(table.name))
               .rows()) {
        throw StorageError("PostgreSQL has no table " + table.name +
                           "; this quillbin-server can't move that data folder");
      }
      // Only the sequence's starting row may be there: anything else is someone's data.
      if (table.name == "counters") {
        // Removing exactly this seeded row lets a freshly set-up schema pass the emptiness check,
        // and the copied counters table brings its own store_seq row.
        pg.exec("DELETE FROM counters WHERE name = 'store_seq' AND value = 0");
      }
      if (count_in(pg, table.name) != 0) {
        throw StorageError("the PostgreSQL database already holds data (table " + table.name +
                           "); moving needs an empty one");
      }
      copied.push_back({table.name, copy_table(db, pg, table)});
    }
    int64_t nonces = 0;
    // nonces counts records read from the journal, not rows the insert kept; the count check below
    // compares the two.
    journal.for_each_record([&](const NonceJournal::Digest& d, int64_t expires) {
      pg.run(
          "INSERT INTO nonces (digest, expires_at) VALUES ($1, $2) ON CONFLICT DO NOTHING",
          PgParams().add_bytes({reinterpret_cast<const char*>(d.data()), d.size()}).add(expires));
      ++nonces;
    });
    copied.push_back({"nonces", nonces});
    // Numbers PostgreSQL hands out itself go on after the copied ones.
    auto serials = pg.run(
        "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = "
        "current_schema() AND column_default LIKE 'nextval(%'");
    // setval with is_called false makes the next nextval return the given value, so a column whose
    // largest id is 41 continues at 42, and an empty table starts at 1.
    for (int i = 0; i < serials.rows(); ++i) {
      const std::string table = serials.text(i, 0), column = serials.text(i, 1);
      pg.run("SELECT setval(pg_get_serial_sequence($1, $2), COALESCE(MAX(" + quoted(column) +
                 "), 0) + 1, false) FROM " + quoted(table),
             PgParams().add(table).add(column));
    }
    // The counts, read back on both sides before anything is kept.
    for (const auto& table : copied) {
      int64_t there = count_in(pg, table.name);
      // Nonces have no SQLite table, so the journal's count stands for the SQLite side.
      int64_t here = table.name == "nonces" ? table.rows : count_in(db, table.name);
      // SQLite's count, PostgreSQL's count and the number of rows inserted must all agree.
      if (there != here || there != table.rows) {
        throw StorageError("table " + table.name + " has " + std::to_string(here) +
                           " rows in SQLite but " + std::to_string(there) +
                           " in PostgreSQL; nothing was kept");
      }
    }
    pg.exec("COMMIT");
  } catch (...) {
    // A failing ROLLBACK is swallowed so that the original exception, not the rollback's, reaches
    // the caller.
    try {
      pg.exec("ROLLBACK");
    } catch (const StorageError&) {
    }
    throw;
  }
  return copied;
}

}  // namespace qb
