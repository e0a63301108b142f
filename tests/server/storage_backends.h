// The stores the storage conformance suite runs against. Each backend holds one test's data
// (a temp folder, a database of its own) and opens the store on it as a starting service
// would; opening it again while the first is still open is a second instance on the same data.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pg_test_cluster.h"
#include "storage/postgres/postgres_stores.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb::testing {

class SqliteBackend {
 public:
  static constexpr const char* kName = "Sqlite";
  std::unique_ptr<StoreBackend> open() { return std::make_unique<SqliteStores>(folder_.path()); }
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
  std::unique_ptr<StoreBackend> open() {
    if (!database_) database_.emplace();  // throws when there is no cluster: the test fails
    return std::make_unique<PostgresStores>(database_->url());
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

// A test's store, opened on a backend of its own, and its roles `s_`; reopen() restarts it on
// the same data.
template <typename Backend>
class StorageCase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_NO_THROW(store_ = backend_.open());
    s_.emplace(store_->stores());
  }
  void reopen() {
    s_.reset();
    store_.reset();
    store_ = backend_.open();
    s_.emplace(store_->stores());
  }
  Backend backend_;  // before store_: the store closes before its data goes
  std::unique_ptr<StoreBackend> store_;
  std::optional<Stores> s_;
};

}  // namespace qb::testing
