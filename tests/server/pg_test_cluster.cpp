#include "pg_test_cluster.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "storage/postgres/postgres_connection.h"

namespace qb::testing {
namespace {

std::string script() { return std::string(QB_SOURCE_DIR) + "/tests/lib/pg_cluster.sh"; }

// The second line of a record is the address.
std::string url_in_record(const std::string& record) {
  std::ifstream in(record);
  std::string folder, url;
  if (!std::getline(in, folder) || !std::getline(in, url) || url.empty()) {
    throw std::runtime_error(
        "the PostgreSQL cluster record " + record +
        " is missing or empty: its start failed (see the postgres_cluster_start test)");
  }
  return url;
}

// A cluster of this process's own, stopped when the process ends.
struct OwnCluster {
  std::string record;
  OwnCluster() {
    char path[] = "/tmp/qb-pg-record-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("can't make a temp file for the PostgreSQL cluster");
    ::close(fd);
    ::unlink(path);
    record = path;
    std::string command = "'" + script() + "' start '" + record + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error(
          "tests/lib/pg_cluster.sh couldn't start PostgreSQL (its reason is above)");
    }
  }
  ~OwnCluster() {
    std::string command = "'" + script() + "' stop '" + record + "'";
    [[maybe_unused]] int ignored = std::system(command.c_str());
  }
};

}  // namespace

const std::string& pg_cluster_url() {
  static const std::string url = [] {
    if (const char* record = std::getenv("QB_TEST_PG_RECORD")) return url_in_record(record);
    static OwnCluster own;
    return url_in_record(own.record);
  }();
  return url;
}

PgTestDatabase::PgTestDatabase() {
  static std::atomic<int> made{0};
  name_ = "qb_test_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
  const std::string& cluster = pg_cluster_url();
  PgConnection admin(cluster);
  admin.exec("CREATE DATABASE " + name_);
  // The maintenance address names the database "postgres"; the test's own replaces it.
  auto at = cluster.find("/postgres");
  url_ = cluster.substr(0, at) + "/" + name_ + cluster.substr(at + 9);
}

PgTestDatabase::~PgTestDatabase() {
  try {
    PgConnection admin(pg_cluster_url());
    admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The cluster goes with its temp folder at the end anyway.
  }
}

}  // namespace qb::testing
