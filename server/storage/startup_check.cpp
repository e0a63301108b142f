/*
 * Decides before the service starts whether its data folder may be opened. It first notes whether
 * any of the nonce file, WAL, SHM or database file exists, which shows the folder served before.
 * It then treats a missing or empty database in such a folder as a problem; otherwise it opens the
 * database and checks that it reads, holds tables and passes a time-limited quick_check. A problem
 * throws unless start_over is set, in which case every existing file of the set is renamed aside
 * with one shared suffix. The two check_existing functions add stricter demands for operator
 * commands.
 */
#include "storage/startup_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "storage/postgres/postgres_connection.h"
#include "storage/sqlite/sqlite_stores.h"
#include "util/log.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Shared with stop_when_late through SQLite's void pointer; passed records whether the handler cut
// the check short, so a timeout can be told apart from damage.
struct Deadline {
  Clock::time_point at;
  bool passed = false;
};

// SQLite calls this every 10000 virtual-machine steps, and a nonzero return interrupts the running
// statement.
int stop_when_late(void* data) {
  auto* deadline = static_cast<Deadline*>(data);
  deadline->passed = Clock::now() > deadline->at;
  return deadline->passed ? 1 : 0;
}

// What is wrong with the database file, or empty when nothing is found.
std::string inspect_database(const std::string& path, int max_seconds) {
  sqlite3* db = nullptr;
  // Opening without SQLITE_OPEN_CREATE keeps a vanished file from being recreated empty.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // A null handle after a failed open means SQLite could not allocate one; otherwise the handle
    // still holds the error and must be closed.
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return "quillbin.sqlite3 can't be opened (" + message + ")";
  }
  std::string problem;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr) != SQLITE_OK ||
      sqlite3_step(st) != SQLITE_ROW) {
    problem =
        std::string("quillbin.sqlite3 isn't a readable database (") + sqlite3_errmsg(db) + ")";
  } else if (sqlite3_column_int64(st, 0) == 0) {
    problem = "quillbin.sqlite3 holds no tables";
  }
  sqlite3_finalize(st);

  if (problem.empty() && max_seconds > 0) {
    Deadline deadline{Clock::now() + std::chrono::seconds(max_seconds)};
    sqlite3_progress_handler(db, 10000, stop_when_late, &deadline);
    std::string found;
    // quick_check(5) reports at most five findings, and a sound database answers a single row
    // "ok".
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(5)", -1, &st, nullptr);
    // If prepare fails, the loop never steps, rc stays an error, and the database is reported
    // damaged below.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(st);
      if (rc != SQLITE_ROW) break;
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      std::string line = text ? text : "";
      // One line on stderr: an answer may hold several findings.
      std::replace(line.begin(), line.end(), '\n', ';');
      if (line != "ok") found += (found.empty() ? "" : "; ") + line;
    }
    // The deadline is tested before rc, so an interrupted check only warns and never stops the
    // start.
    if (deadline.passed) {
      log_line("warning: the start-up check of quillbin.sqlite3 took more than " +
               std::to_string(max_seconds) +
               " s and was stopped; check it with sqlite3's "
               "PRAGMA quick_check while the service is stopped");
    } else if (rc != SQLITE_DONE) {
      problem = std::string("quillbin.sqlite3 is damaged (") + sqlite3_errmsg(db) + ")";
    } else if (!found.empty()) {
      problem = "quillbin.sqlite3 is damaged (quick_check: " + found + ")";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return problem;
}

}  // namespace

void check_data_folder(const std::string& data_dir, const StartupCheckOptions& options) {
  const std::string db = data_dir + "/" + SqliteStores::kMainFile;
  // The database last: another file names the earlier use better when the database is empty.
  const std::vector<std::string> files = {data_dir + "/" + SqliteStores::kNonceFile, db + "-wal",
                                          db + "-shm", db};
  std::error_code ec;
  std::string used_by;  // a file that shows the folder served before
  for (const auto& f : files) {
    // used_by names the first file found in list order, so the database itself is named only when
    // it is the sole file there.
    if (used_by.empty() && fs::exists(f, ec)) used_by = fs::path(f).filename();
  }
  std::string problem;
  // A folder holding none of the four files is new and passes; a folder with only the nonce file
  // and no database gets a problem naming that file.
  if (!fs::exists(db, ec) || fs::file_size(db, ec) == 0) {
    if (!used_by.empty()) {
      problem = "quillbin.sqlite3 is missing or empty, but this folder held data before (" +
                used_by + " is there)";
    }
  } else {
    problem = inspect_database(db, options.max_seconds);
  }
  if (problem.empty()) return;
  if (!options.start_over) {
    throw std::runtime_error(
        "data folder " + data_dir + ": " + problem +
        ". Restore quillbin.sqlite3 from a backup, or start once with --start-over to begin "
        "again with no data (the old files are kept beside, renamed).");
  }
  // One timestamp suffix for every file keeps the moved set recognisable as one start-over.
  std::string suffix =
      ".replaced-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
  for (const auto& f : files) {
    if (!fs::exists(f, ec)) continue;
    // The first rename that fails stops the loop, leaving files already moved under their new
    // names.
    fs::rename(f, f + suffix, ec);
    if (ec) throw std::runtime_error("can't move " + f + " aside: " + ec.message());
  }
  log_line("starting over as asked (--start-over): " + problem + "; the old files end in " +
           suffix);
}

void check_existing_data_folder(const std::string& data_dir) {
  const std::string db = data_dir + "/" + SqliteStores::kMainFile;
  std::error_code ec;
  if (!fs::is_directory(data_dir, ec))
    throw std::runtime_error("there's no data folder " + data_dir);
  // The trailing ec catches a file_size error that the zero test alone would miss.
  if (!fs::exists(db, ec) || fs::file_size(db, ec) == 0 || ec) {
    throw std::runtime_error("data folder " + data_dir +
                             " holds no data: quillbin.sqlite3 is missing or empty");
  }
  // Default options mean a 30-second check and no start_over, so any problem found throws.
  check_data_folder(data_dir, StartupCheckOptions{});
}

void check_existing_postgres(const std::string& url) {
  PgConnection conn(url);
  // to_regclass yields NULL for a missing table, and "t" is PostgreSQL's text for true.
  if (conn.run("SELECT to_regclass('schema_version') IS NOT NULL").text(0, 0) != "t") {
    throw std::runtime_error("the database " + redacted_url(url) +
                             " holds no Quillbin data (no tables of the service)");
  }
}

}  // namespace qb
