// Moving a service from SQLite to PostgreSQL: every table of a data folder's database, and the
// replay records of its journal, copied into an empty PostgreSQL database in one transaction,
// with each table's rows counted on both sides before it commits. The service must be stopped
// (the caller holds the data folder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

struct CopiedTable {
  std::string name;
  int64_t rows = 0;
};

// Throws StorageError naming what stopped it (a target holding data, a table PostgreSQL lacks,
// counts that differ); nothing is written then.
std::vector<CopiedTable> copy_sqlite_to_postgres(const std::string& data_dir,
                                                 const std::string& url, int64_t now_ms);

}  // namespace qb
