// The data folder's check before the service opens it. A folder that was used before must not
// quietly start empty (that would drop every acknowledged write without a word), and a damaged
// database must stop the start with a plain sentence instead of failing later as if the fault
// were passing.
#pragma once

#include <string>

namespace qb {

struct StartupCheckOptions {
  int max_seconds = 30;     // the database check stops after this long; 0 skips it
  bool start_over = false;  // a missing, empty or damaged database starts anew
};

// Throws std::runtime_error naming what is wrong and what the operator can do. With
// start_over, moves the old database and nonce files aside (renamed with ".replaced-{unix
// seconds}") so nothing is deleted, and returns.
void check_data_folder(const std::string& data_dir, const StartupCheckOptions& options);

// For an operator's command, which works on data that is there and never makes any: the
// service's check, and besides it the folder must hold a database. Throws std::runtime_error
// with one sentence when it doesn't. The check takes as long as the service's takes by default.
void check_existing_data_folder(const std::string& data_dir);

// The same for a PostgreSQL database at `url`: it must hold the service's tables.
void check_existing_postgres(const std::string& url);

}  // namespace qb
