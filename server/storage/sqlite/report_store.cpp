// SqliteReportStore: the publishing wait-list, reports, and taking cartridges down after one.
#include "storage/sqlite/report_store.h"

#include "storage/sqlite/cartridge_store.h"
#include "storage/stored_state.h"

namespace qb {
namespace {

// Every report query shares this select, and read_report reads its columns by position in this
// order. Callers append a WHERE clause, which is why the string ends in a space.
constexpr const char* kReportSelect =
    "SELECT id, cartridge_id, room_id, reporter_id, reason, details, created_at, status "
    "FROM reports ";

Report read_report(const SqliteStatement& st) {
  Report r;
  r.id = st.text(0);
  r.cartridge_id = st.text(1);
  // room_id is NULL when the report isn't tied to a room.
  r.room_id = st.optional_text(2);
  r.reporter_id = st.text(3);
  r.reason = st.text(4);
  r.details = st.text(5);
  r.created_at = st.int64(6);
  r.status = stored_state<ReportStatus>(st.text(7));
  return r;
}

// The cartridge and every copy descended from it, as a subquery over the table "lineage": by
// parent, and by origin for copies whose parent is gone.
constexpr const char* kLineage =
    "WITH RECURSIVE lineage(id) AS (SELECT ?1 UNION "
    "SELECT c.id FROM cartridges c JOIN lineage l ON c.copied_from = l.id OR c.origin_id = l.id) ";

}  // namespace

// Upserts each entry in one transaction. A (cartridge_id, target) pair already on the list keeps
// its created_at and takes the new person, app name, contact and updated_at. A new row uses the
// entry's updated_at as its created_at too.
void SqliteReportStore::join_waitlist(const std::vector<WaitlistEntry>& entries) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  for (const auto& e : entries) {
    db_.prepare(
           "INSERT INTO waitlist (cartridge_id, target, person_id, app_name, contact, created_at, "
           "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT (cartridge_id, target) "
           "DO UPDATE SET person_id = ?3, app_name = ?4, contact = ?5, updated_at = ?6")
        .bind(1, e.cartridge_id)
        .bind(2, e.target)
        .bind(3, e.person_id)
        .bind(4, e.app_name)
        .bind(5, e.contact)
        .bind(6, e.updated_at)
        .run();
  }
  tx.commit();
}

std::vector<WaitlistEntry> SqliteReportStore::waitlist_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT cartridge_id, target, person_id, app_name, contact, created_at, updated_at "
      "FROM waitlist WHERE person_id = ?1 ORDER BY cartridge_id, target");
  st.bind(1, person_id);
  std::vector<WaitlistEntry> out;
  while (st.step()) {
    out.push_back(
        {st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.int64(5), st.int64(6)});
  }
  return out;
}

// At most one open report exists per reporter and cartridge. A repeat report refreshes the open
// one's room, reason, details and time, keeping its id and status. The row is then read back, so
// the returned report carries the stored id, which differs from report.id when an open report
// already existed.
Report SqliteReportStore::add_report(const Report& report) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  db_.prepare(
         "INSERT INTO reports (id, cartridge_id, room_id, reporter_id, reason, details, "
         "created_at, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'open') "
         "ON CONFLICT (reporter_id, cartridge_id) WHERE status = 'open' "
         "DO UPDATE SET room_id = ?3, reason = ?5, details = ?6, created_at = ?7")
      .bind(1, report.id)
      .bind(2, report.cartridge_id)
      .bind(3, report.room_id)
      .bind(4, report.reporter_id)
      .bind(5, report.reason)
      .bind(6, report.details)
      .bind(7, report.created_at)
      .run();
  auto st = db_.prepare(std::string(kReportSelect) +
                        "WHERE reporter_id = ?1 AND cartridge_id = ?2 AND status = 'open'");
  st.bind(1, report.reporter_id).bind(2, report.cartridge_id);
  // The row was written earlier in this same transaction, so reaching this means the insert and
  // the lookup disagree.
  if (!st.step()) throw StorageError("a stored report isn't there");
  Report stored = read_report(st);
  tx.commit();
  return stored;
}

std::vector<Report> SqliteReportStore::open_reports() {
  std::lock_guard lock(mutex_);
  auto st =
      db_.prepare(std::string(kReportSelect) + "WHERE status = 'open' ORDER BY created_at, id");
  std::vector<Report> out;
  while (st.step()) out.push_back(read_report(st));
  return out;
}

std::vector<Report> SqliteReportStore::reports_by(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st =
      db_.prepare(std::string(kReportSelect) + "WHERE reporter_id = ?1 ORDER BY created_at, id");
  st.bind(1, person_id);
  std::vector<Report> out;
  while (st.step()) out.push_back(read_report(st));
  return out;
}

// Returns false and changes nothing when the cartridge is unknown. Otherwise it marks the
// cartridge and every copy in its lineage as taken down, with the same time and reason. In the
// same transaction it closes the open reports against any of them as 'taken_down'.
bool SqliteReportStore::take_down(const std::string& cartridge_id, const std::string& reason,
                                  int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  if (!cartridges_.find_cartridge_locked(cartridge_id)) return false;
  db_.prepare(std::string(kLineage) +
              "UPDATE cartridges SET taken_down_at = ?2, takedown_reason = ?3 "
              "WHERE id IN (SELECT id FROM lineage)")
      .bind(1, cartridge_id)
      .bind(2, now_ms)
      .bind(3, reason)
      .run();
  db_.prepare(std::string(kLineage) +
              "UPDATE reports SET status = 'taken_down' WHERE status = 'open' "
              "AND cartridge_id IN (SELECT id FROM lineage)")
      .bind(1, cartridge_id)
      .run();
  tx.commit();
  return true;
}

// Clears the take-down across the whole lineage. Reports closed as 'taken_down' keep that status
// and are not reopened.
bool SqliteReportStore::restore(const std::string& cartridge_id) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  if (!cartridges_.find_cartridge_locked(cartridge_id)) return false;
  db_.prepare(std::string(kLineage) +
              "UPDATE cartridges SET taken_down_at = NULL, takedown_reason = NULL "
              "WHERE id IN (SELECT id FROM lineage)")
      .bind(1, cartridge_id)
      .run();
  tx.commit();
  return true;
}

}  // namespace qb
