// The publishing wait-list, reports and take-downs in the SQLite store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/report_store.h"
#include "storage/sqlite/sqlite_connection.h"

namespace qb {

class SqliteCartridgeStore;

// Handles the wait-list, reports and take-downs on the shared connection. take_down and restore
// first ask the cartridge store, inside their own transaction, whether the cartridge exists, and
// only then touch its lineage.
class SqliteReportStore : public ReportStore, private SqliteRole {
 public:
  SqliteReportStore(SqliteConnection& connection, SqliteCartridgeStore& cartridges)
      : SqliteRole(connection), cartridges_(cartridges) {}

  void join_waitlist(const std::vector<WaitlistEntry>& entries) override;
  std::vector<WaitlistEntry> waitlist_of(const std::string& person_id) override;
  Report add_report(const Report& report) override;
  std::vector<Report> open_reports() override;
  std::vector<Report> reports_by(const std::string& person_id) override;
  bool take_down(const std::string& cartridge_id, const std::string& reason,
                 int64_t now_ms) override;
  bool restore(const std::string& cartridge_id) override;

 private:
  // Must outlive this store; it is read only through find_cartridge_locked.
  SqliteCartridgeStore& cartridges_;
};

}  // namespace qb
