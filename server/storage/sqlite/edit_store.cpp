// SqliteEditStore: edits, the requests for a change to a cartridge, from asking to a draft.
#include <nlohmann/json.hpp>

#include "storage/sqlite/cartridge_store.h"
#include "storage/sqlite/edit_store.h"
#include "storage/stored_state.h"
#include "util/bounded_json.h"

namespace qb {
namespace {

// The column order is the one read_edit reads by index, and the trailing space lets callers append
// a WHERE clause.
constexpr const char* kEditSelect =
    "SELECT id, cartridge_id, person_id, prompt, brain, base_version, status, log, summary, "
    "error, draft_version, taken_by, created_at, updated_at FROM edits ";
// It is built once from the statuses is_running picks and is appended after IN wherever an edit
// must count as running.
const std::string kRunning = sql_state_list<EditStatus>(is_running);

Edit read_edit(const SqliteStatement& st) {
  Edit e;
  e.id = st.text(0);
  e.cartridge_id = st.text(1);
  e.person_id = st.text(2);
  e.prompt = st.text(3);
  e.brain = stored_state<EditBrain>(st.text(4));
  e.base_version = static_cast<int>(st.int64(5));
  e.status = stored_state<EditStatus>(st.text(6));
  // Log text that doesn't parse, or isn't a JSON array, gives an empty log, and entries that
  // aren't strings are dropped.
  auto log = parse_bounded_json(st.text(7)).value_or(nlohmann::json());
  if (log.is_array()) {
    for (const auto& step : log) {
      if (step.is_string()) e.log.push_back(step.get<std::string>());
    }
  }
  e.summary = st.text(8);
  e.error = st.text(9);
  // A NULL draft_version, as before any draft exists, leaves the field unset.
  if (auto v = st.optional_int64(10)) e.draft_version = static_cast<int>(*v);
  e.taken_by = st.text(11);
  e.created_at = st.int64(12);
  e.updated_at = st.int64(13);
  return e;
}

}  // namespace

// Callers hold mutex_.
std::optional<Edit> SqliteEditStore::find_edit_locked(const std::string& id) {
  auto st = db_.prepare(std::string(kEditSelect) + "WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return read_edit(st);
}

// The check and the insert share one transaction under the lock, so two requests for one cartridge
// can't both pass, and a cartridge has at most one running edit. created_at fills both timestamps,
// and log, summary, error and draft_version are left out of the insert.
bool SqliteEditStore::create_edit(const Edit& e) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  {
    auto st = db_.prepare(
        std::string("SELECT 1 FROM edits WHERE cartridge_id = ?1 AND status IN ") + kRunning);
    st.bind(1, e.cartridge_id);
    // Returning here skips the commit, so nothing is written and the caller learns that a running
    // edit already exists.
    if (st.step()) return false;
  }
  db_.prepare(
         "INSERT INTO edits (id, cartridge_id, person_id, prompt, brain, base_version, status, "
         "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)")
      .bind(1, e.id)
      .bind(2, e.cartridge_id)
      .bind(3, e.person_id)
      .bind(4, e.prompt)
      .bind(5, to_text(e.brain))
      .bind(6, e.base_version)
      .bind(7, to_text(e.status))
      .bind(8, e.created_at)
      .run();
  tx.commit();
  return true;
}

std::optional<Edit> SqliteEditStore::find_edit(const std::string& id) {
  std::lock_guard lock(mutex_);
  return find_edit_locked(id);
}

// It takes the newest `limit` edits, with rowid breaking ties of equal created_at, then reverses
// them to oldest first. With five edits and a limit of 3, the three newest come back in the order
// they were made; a limit of 0 answers none.
std::vector<Edit> SqliteEditStore::edits_of(const std::string& cartridge_id, size_t limit) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kEditSelect) +
                        "WHERE cartridge_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?2");
  st.bind(1, cartridge_id).bind(2, static_cast<int64_t>(limit));
  std::vector<Edit> out;
  while (st.step()) out.push_back(read_edit(st));
  return {out.rbegin(), out.rend()};
}

// This returns all of a person's edits across cartridges, oldest first, with no limit.
std::vector<Edit> SqliteEditStore::edits_by(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st =
      db_.prepare(std::string(kEditSelect) + "WHERE person_id = ?1 ORDER BY created_at, rowid");
  st.bind(1, person_id);
  std::vector<Edit> out;
  while (st.step()) out.push_back(read_edit(st));
  return out;
}

int SqliteEditStore::running_edits(const std::string& person_id, EditBrain brain) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      std::string("SELECT COUNT(*) FROM edits WHERE person_id = ?1 AND brain = ?2 AND status IN ") +
      kRunning);
  st.bind(1, person_id).bind(2, to_text(brain));
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

// Only a running edit stops; a finished, failed or unknown one answers false.
bool SqliteEditStore::stop_edit(const std::string& id, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare(std::string("UPDATE edits SET status = 'stopped', updated_at = ?2 WHERE id = ?1 "
                          "AND status IN ") +
              kRunning)
      .bind(1, id)
      .bind(2, now_ms)
      .run();
  return db_.changes() > 0;
}

// `condition` is pasted into the SQL and must use ?1, which is bound to `value`. The oldest
// matching edit is chosen, set to working with `taken_by`, and read back. The pick and the update
// happen in one transaction under the caller's lock, so each edit goes to one taker; when nothing
// matches, the answer is nullopt.
std::optional<Edit> SqliteEditStore::take_edit_locked(const std::string& condition,
                                                      const std::string& value,
                                                      const std::string& taken_by, int64_t now_ms) {
  SqliteTransaction tx(db_);
  std::string id;
  {
    auto st = db_.prepare("SELECT id FROM edits WHERE " + condition +
                          " ORDER BY created_at, rowid LIMIT 1");
    st.bind(1, value);
    if (!st.step()) return std::nullopt;
    id = st.text(0);
  }
  db_.prepare("UPDATE edits SET status = 'working', taken_by = ?2, updated_at = ?3 WHERE id = ?1")
      .bind(1, id)
      .bind(2, taken_by)
      .bind(3, now_ms)
      .run();
  auto edit = find_edit_locked(id);
  tx.commit();
  return edit;
}

std::optional<Edit> SqliteEditStore::take_agent_edit(const std::string& person_id,
                                                     const std::string& device_key,
                                                     int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // The taker is the device key, kept in taken_by.
  return take_edit_locked("status = 'waiting_for_agent' AND person_id = ?1", person_id, device_key,
                          now_ms);
}

std::optional<Edit> SqliteEditStore::take_ai_edit(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // AI edits are taken by no device, so taken_by is left empty.
  return take_edit_locked("status = 'queued' AND brain = ?1", std::string(to_text(EditBrain::kAi)),
                          "", now_ms);
}

// It acts only while the edit is working; otherwise it answers false and the log stays as it was.
bool SqliteEditStore::add_edit_step(const std::string& id, const std::string& step,
                                    size_t max_steps, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  auto edit = find_edit_locked(id);
  if (!edit || edit->status != EditStatus::kWorking) return false;
  nlohmann::json log = edit->log;
  // One step goes in and at most one comes out. With max_steps 10 and a full log, the new entry
  // makes 11 and index 5 is erased, keeping the first five and the last five.
  log.push_back(step);
  // The first steps say how it began and the last say where it is; the middle gives way.
  if (log.size() > max_steps) log.erase(log.begin() + static_cast<long>(max_steps / 2));
  db_.prepare("UPDATE edits SET log = ?2, updated_at = ?3 WHERE id = ?1")
      .bind(1, id)
      .bind(2, log.dump())
      .bind(3, now_ms)
      .run();
  tx.commit();
  return true;
}

// It answers nullopt unless the edit is working. Otherwise the new draft version, the edit's move
// to draft_ready and the optional count of an AI change commit together.
std::optional<int> SqliteEditStore::finish_edit(const std::string& id, const std::string& summary,
                                                int64_t size_bytes,
                                                const std::vector<PackageFile>& files,
                                                bool has_icon, bool counts_as_ai_change,
                                                int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  auto edit = find_edit_locked(id);
  if (!edit || edit->status != EditStatus::kWorking) return std::nullopt;
  // Older ready drafts give way to this one; their versions stay drafts that can still be kept.
  db_.prepare(
         "UPDATE edits SET status = 'replaced', updated_at = ?2 WHERE cartridge_id = ?1 "
         "AND status = 'draft_ready'")
      .bind(1, edit->cartridge_id)
      .bind(2, now_ms)
      .run();
  // It is called with this store's lock and transaction held, as insert_version_locked requires,
  // and answers the new draft's number.
  int version = cartridges_.insert_version_locked(edit->cartridge_id, size_bytes, files, has_icon,
                                                  VersionState::kDraft, summary, now_ms);
  db_.prepare(
         "UPDATE edits SET status = 'draft_ready', summary = ?2, draft_version = ?3, "
         "updated_at = ?4 WHERE id = ?1")
      .bind(1, id)
      .bind(2, summary)
      .bind(3, version)
      .bind(4, now_ms)
      .run();
  // The count goes to the person stored on the edit.
  if (counts_as_ai_change) {
    db_.prepare("UPDATE persons SET ai_changes_used = ai_changes_used + 1 WHERE id = ?1")
        .bind(1, edit->person_id)
        .run();
  }
  tx.commit();
  return version;
}

// It counts the person's edits in the statuses counts_in_studio picks, and the bytes of draft
// files in cartridges the person owns. Bytes are summed per file row, so one 1 KB body used by two
// draft files counts 2 KB; with no drafts the sum is 0.
StudioUsage SqliteEditStore::studio_usage_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  StudioUsage usage;
  auto edits =
      db_.prepare(std::string("SELECT count(*) FROM edits WHERE person_id = ?1 AND status IN ") +
                  sql_state_list<EditStatus>(counts_in_studio));
  edits.bind(1, person_id);
  if (edits.step()) usage.edits = edits.int64(0);
  auto drafts = db_.prepare(
      "SELECT COALESCE(SUM(length(b.bytes)), 0) FROM cartridges c "
      "JOIN versions v ON v.cartridge_id = c.id AND v.state = 'draft' "
      "JOIN package_files f ON f.cartridge_id = v.cartridge_id AND f.version = v.version "
      "JOIN file_bodies b ON b.sha256 = f.sha256 WHERE c.person_id = ?1");
  drafts.bind(1, person_id);
  if (drafts.step()) usage.draft_bytes = drafts.int64(0);
  return usage;
}

bool SqliteEditStore::fail_edit(const std::string& id, const std::string& error, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare(std::string("UPDATE edits SET status = 'failed', error = ?2, updated_at = ?3 "
                          "WHERE id = ?1 AND status IN ") +
              kRunning)
      .bind(1, id)
      .bind(2, error)
      .bind(3, now_ms)
      .run();
  return db_.changes() > 0;
}

// Waiting edits expire by created_at and working agent edits by updated_at, which add_edit_step
// refreshes, so an agent that keeps reporting steps is not expired. Both updates commit together,
// and the answer is the sum of their changed rows.
int SqliteEditStore::expire_agent_edits(int64_t waiting_before_ms, int64_t working_before_ms,
                                        int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  db_.prepare(
         "UPDATE edits SET status = 'failed', updated_at = ?2, error = 'Your computer didn''t "
         "pick this up in time. Check that your AI agent is running and linked, then "
         "try again.' WHERE status = 'waiting_for_agent' AND created_at < ?1")
      .bind(1, waiting_before_ms)
      .bind(2, now_ms)
      .run();
  int64_t expired = db_.changes();
  db_.prepare(
         "UPDATE edits SET status = 'failed', updated_at = ?2, error = 'Your computer stopped "
         "answering while it worked on this. Try again.' WHERE status = 'working' "
         "AND brain = 'agent' AND updated_at < ?1")
      .bind(1, working_before_ms)
      .bind(2, now_ms)
      .run();
  expired += db_.changes();
  tx.commit();
  return static_cast<int>(expired);
}

// Every AI edit left working goes back to queued, where take_ai_edit takes it again oldest first;
// agent edits are left to expire_agent_edits.
void SqliteEditStore::requeue_ai_edits(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare(
         "UPDATE edits SET status = 'queued', updated_at = ?1 WHERE status = 'working' "
         "AND brain = 'ai'")
      .bind(1, now_ms)
      .run();
}

}  // namespace qb
