// The publishing wait-list, reports and take-downs in the PostgreSQL store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/postgres/pg_session.h"
#include "storage/report_store.h"

namespace qb {

// Only a reference is held here, so the declaration suffices.
class PostgresCartridgeStore;

// Private PgSession gives these methods run and transaction over the shared pool without exposing
// them through ReportStore.
class PostgresReportStore : public ReportStore, private PgSession {
 public:
  PostgresReportStore(PgPool& pool, PostgresCartridgeStore& cartridges)
      : PgSession(pool), cartridges_(cartridges) {}

  void join_waitlist(const std::vector<WaitlistEntry>& entries) override;
  std::vector<WaitlistEntry> waitlist_of(const std::string& person_id) override;
  Report add_report(const Report& report) override;
  std::vector<Report> open_reports() override;
  std::vector<Report> reports_by(const std::string& person_id) override;
  bool take_down(const std::string& cartridge_id, const std::string& reason,
                 int64_t now_ms) override;
  bool restore(const std::string& cartridge_id) override;

 private:
  // Not owned: PostgresStores declares cartridges_ before reports_, so it is built first and
  // destroyed last.
  PostgresCartridgeStore& cartridges_;
};

}  // namespace qb
