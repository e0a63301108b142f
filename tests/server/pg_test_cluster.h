// The PostgreSQL cluster the storage tests share: the one CTest started for the whole run
// (its record named by QB_TEST_PG_RECORD), or else one this process starts on first use with
// tests/lib/pg_cluster.sh and stops as it exits. Each test then gets a database of its own.
#pragma once

#include <string>

namespace qb::testing {

// The cluster's maintenance address; throws std::runtime_error saying why there is none.
const std::string& pg_cluster_url();

// A new, empty database on the shared cluster, dropped again with this object.
class PgTestDatabase {
 public:
  PgTestDatabase();  // throws std::runtime_error
  ~PgTestDatabase();
  PgTestDatabase(const PgTestDatabase&) = delete;
  PgTestDatabase& operator=(const PgTestDatabase&) = delete;
  const std::string& url() const { return url_; }

 private:
  std::string name_, url_;
};

}  // namespace qb::testing
