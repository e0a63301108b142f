// PostgresReportStore: the publishing wait-list, reports, and taking cartridges down after one.
#include "storage/postgres/report_store.h"

#include "storage/postgres/cartridge_store.h"
#include "storage/stored_state.h"

namespace qb {
namespace {

// Column order here is the index order read_report reads by; the trailing space lets callers
// append a WHERE clause.
constexpr const char* kReportSelect =
    "SELECT id, cartridge_id, room_id, reporter_id, reason, details, created_at, status "
    "FROM reports ";

Report read_report(const PgResult& q, int row) {
  Report r;
  r.id = q.text(row, 0);
  r.cartridge_id = q.text(row, 1);
  r.room_id = q.optional_text(row, 2);
  r.reporter_id = q.text(row, 3);
  r.reason = q.text(row, 4);
  r.details = q.text(row, 5);
  r.created_at = q.int64(row, 6);
  r.status = stored_state<ReportStatus>(q.text(row, 7));
  return r;
}

std::vector<Report> read_reports(const PgResult& q) {
  std::vector<Report> out;
  for (int i = 0; i < q.rows(); ++i) out.push_back(read_report(q, i));
  return out;
}

// The cartridge and every copy descended from it, as a subquery over the table "lineage": by
// parent, and by origin for copies whose parent is gone.
constexpr const char* kLineage =
    "WITH RECURSIVE lineage(id) AS (SELECT $1::text COLLATE \"C\" UNION "
    "SELECT c.id FROM cartridges c JOIN lineage l ON c.copied_from = l.id OR c.origin_id = l.id) ";

}  // namespace

// All entries go in one transaction, so a failing one writes none. An entry for an existing
// (cartridge_id, target) pair takes over the person, app name, contact and updated_at but keeps
// the row's created_at; a new row gets e.updated_at for both timestamps.
void PostgresReportStore::join_waitlist(const std::vector<WaitlistEntry>& entries) {
  transaction([&](PgConnection& c) {
    for (const auto& e : entries) {
      c.run(
          "INSERT INTO waitlist (cartridge_id, target, person_id, app_name, contact, created_at, "
          "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6) ON CONFLICT (cartridge_id, target) "
          "DO UPDATE SET person_id = $3, app_name = $4, contact = $5, updated_at = $6",
          PgParams()
              .add(e.cartridge_id)
              .add(e.target)
              .add(e.person_id)
              .add(e.app_name)
              .add(e.contact)
              .add(e.updated_at));
    }
  });
}

std::vector<WaitlistEntry> PostgresReportStore::waitlist_of(const std::string& person_id) {
  auto r =
      run("SELECT cartridge_id, target, person_id, app_name, contact, created_at, updated_at "
          "FROM waitlist WHERE person_id = $1 ORDER BY cartridge_id, target",
          PgParams().add(person_id));
  std::vector<WaitlistEntry> out;
  for (int i = 0; i < r.rows(); ++i) {
    out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4),
                   r.int64(i, 5), r.int64(i, 6)});
  }
  return out;
}

// The conflict target is the partial unique index reports_open_once, so while a reporter's report
// on a cartridge is open, a second one rewrites it in place, keeping the first report's id and
// status. The open row is then read back, so the caller gets the stored id, which after such a
// rewrite is the earlier one.
Report PostgresReportStore::add_report(const Report& report) {
  return transaction([&](PgConnection& c) {
    c.run(
        "INSERT INTO reports (id, cartridge_id, room_id, reporter_id, reason, details, "
        "created_at, status) VALUES ($1, $2, $3, $4, $5, $6, $7, 'open') "
        "ON CONFLICT (reporter_id, cartridge_id) WHERE status = 'open' "
        "DO UPDATE SET room_id = $3, reason = $5, details = $6, created_at = $7",
        PgParams()
            .add(report.id)
            .add(report.cartridge_id)
            .add(report.room_id)
            .add(report.reporter_id)
            .add(report.reason)
            .add(report.details)
            .add(report.created_at));
    auto stored = c.run(std::string(kReportSelect) +
                            "WHERE reporter_id = $1 AND cartridge_id = $2 AND status = 'open'",
                        PgParams().add(report.reporter_id).add(report.cartridge_id));
    // Throwing here rolls back the insert along with the rest of the transaction.
    if (!stored.rows()) throw StorageError("a stored report isn't there");
    return read_report(stored, 0);
  });
}

// Oldest first; id orders reports made in the same ms, here and in reports_by.
std::vector<Report> PostgresReportStore::open_reports() {
  return read_reports(
      run(std::string(kReportSelect) + "WHERE status = 'open' ORDER BY created_at, id"));
}

std::vector<Report> PostgresReportStore::reports_by(const std::string& person_id) {
  return read_reports(
      run(std::string(kReportSelect) + "WHERE reporter_id = $1 ORDER BY created_at, id",
          PgParams().add(person_id)));
}

// Returns false, changing nothing, when the cartridge isn't found on this transaction's
// connection. Otherwise the cartridge and every copy in its lineage get the same time and reason,
// and their open reports become taken_down.
bool PostgresReportStore::take_down(const std::string& cartridge_id, const std::string& reason,
                                    int64_t now_ms) {
  return transaction([&](PgConnection& c) {
    if (!cartridges_.find_cartridge_on(c, cartridge_id)) return false;
    // The lineage query starts at $1 and adds any cartridge copied from, or originating at, one
    // already found; UNION drops repeats, so the walk ends once no new id appears. With A, B
    // copied from A, and C copied from a removed B but with origin A, it yields A, B and C.
    c.run(std::string(kLineage) +
              "UPDATE cartridges SET taken_down_at = $2, takedown_reason = $3 "
              "WHERE id IN (SELECT id FROM lineage)",
          PgParams().add(cartridge_id).add(now_ms).add(reason));
    c.run(std::string(kLineage) +
              "UPDATE reports SET status = 'taken_down' WHERE status = 'open' "
              "AND cartridge_id IN (SELECT id FROM lineage)",
          PgParams().add(cartridge_id));
    return true;
  });
}

// Clears the take-down over the same lineage; reports closed by take_down stay taken_down.
bool PostgresReportStore::restore(const std::string& cartridge_id) {
  return transaction([&](PgConnection& c) {
    if (!cartridges_.find_cartridge_on(c, cartridge_id)) return false;
    c.run(std::string(kLineage) +
              "UPDATE cartridges SET taken_down_at = NULL, takedown_reason = NULL "
              "WHERE id IN (SELECT id FROM lineage)",
          PgParams().add(cartridge_id));
    return true;
  });
}

}  // namespace qb
