// The stores the storage conformance suite runs against. Each backend holds one test's data
// (a temp folder, a database of its own) and opens the Storage on it as a starting service
// would; opening it again while the first is still open is a second instance on the same data.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pg_test_cluster.h"
#include "storage/postgres_storage.h"
#include "storage/sqlite_storage.h"
#include "temp_folder.h"

namespace qb::testing {

class SqliteBackend {
 public:
  static constexpr const char* kName = "Sqlite";
  std::unique_ptr<Storage> open() { return std::make_unique<SqliteStorage>(folder_.path()); }
  const std::string& folder() const { return folder_.path(); }
  // Every table.column whose text holds `mark`, and how many tables were searched.
  std::vector<std::string> columns_holding(const std::string& mark, size_t* tables = nullptr);
  int64_t count_rows(const std::string& table);
  // Runs a statement on the data behind the store's back, as damage on disk would come.
  void run_sql(const std::string& sql);

 private:
  TempFolder folder_;
};

class PostgresBackend {
 public:
  static constexpr const char* kName = "Postgres";
  std::unique_ptr<Storage> open() {
    if (!database_) database_.emplace();  // throws when there is no cluster: the test fails
    return std::make_unique<PostgresStorage>(database_->url());
  }
  const std::string& url() {
    if (!database_) database_.emplace();
    return database_->url();
  }
  std::vector<std::string> columns_holding(const std::string& mark, size_t* tables = nullptr);
  int64_t count_rows(const std::string& table);
  void run_sql(const std::string& sql);

 private:
  std::optional<PgTestDatabase> database_;
};

using StorageBackends = ::testing::Types<SqliteBackend, PostgresBackend>;

struct BackendNames {
  template <typename Backend>
  static std::string GetName(int) {
    return Backend::kName;
  }
};

// A test's store `s_`, opened on a backend of its own; reopen() restarts it on the same data.
template <typename Backend>
class StorageCase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_NO_THROW(s_ = backend_.open());
  }
  void reopen() {
    s_.reset();
    s_ = backend_.open();
  }
  Backend backend_;  // before s_: the store closes before its data goes
  std::unique_ptr<Storage> s_;
};

}  // namespace qb::testing
