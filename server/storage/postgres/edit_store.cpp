// PostgresEditStore: edits, the requests for a change to a cartridge, from asking to a draft.
#include <nlohmann/json.hpp>

#include "storage/postgres/cartridge_store.h"
#include "storage/postgres/edit_store.h"
#include "storage/stored_state.h"
#include "util/bounded_json.h"

namespace qb {
namespace {

// Column order here is the order read_edit reads by index.
constexpr const char* kEditSelect =
    "SELECT id, cartridge_id, person_id, prompt, brain, base_version, status, log, summary, "
    "error, draft_version, taken_by, created_at, updated_at FROM edits ";
// Built once, at start, from the statuses is_running picks, and appended right after "IN" in the
// queries below.
const std::string kRunning = sql_state_list<EditStatus>(is_running);

Edit read_edit(const PgResult& r, int row) {
  Edit e;
  e.id = r.text(row, 0);
  e.cartridge_id = r.text(row, 1);
  e.person_id = r.text(row, 2);
  e.prompt = r.text(row, 3);
  e.brain = stored_state<EditBrain>(r.text(row, 4));
  e.base_version = static_cast<int>(r.int64(row, 5));
  e.status = stored_state<EditStatus>(r.text(row, 6));
  // The log is stored as a JSON array of strings: text that parse_bounded_json rejects, or that is
  // not an array, gives an empty log, and non-string entries are dropped.
  auto log = parse_bounded_json(r.text(row, 7)).value_or(nlohmann::json());
  if (log.is_array()) {
    for (const auto& step : log) {
      if (step.is_string()) e.log.push_back(step.get<std::string>());
    }
  }
  e.summary = r.text(row, 8);
  e.error = r.text(row, 9);
  // draft_version stays unset while the column is null, that is until finish_edit writes one.
  if (auto v = r.optional_int64(row, 10)) e.draft_version = static_cast<int>(*v);
  e.taken_by = r.text(row, 11);
  e.created_at = r.int64(row, 12);
  e.updated_at = r.int64(row, 13);
  return e;
}

}  // namespace

// Runs on the caller's connection so that, inside a transaction, it sees that transaction's own
// writes.
std::optional<Edit> PostgresEditStore::find_edit_on(PgConnection& c, const std::string& id) {
  auto r = c.run(std::string(kEditSelect) + "WHERE id = $1", PgParams().add(id));
  if (!r.rows()) return std::nullopt;
  return read_edit(r, 0);
}

// Answers false, inserting nothing, when the cartridge already has an edit in a running status;
// the check and the insert share one transaction.
bool PostgresEditStore::create_edit(const Edit& e) {
  return transaction([&](PgConnection& c) {
    if (c.run(std::string("SELECT 1 FROM edits WHERE cartridge_id = $1 AND status IN ") + kRunning,
              PgParams().add(e.cartridge_id))
            .rows()) {
      return false;
    }
    // $8 fills both created_at and updated_at; log, summary, error, draft_version and taken_by are
    // not written here.
    c.run(
        "INSERT INTO edits (id, cartridge_id, person_id, prompt, brain, base_version, status, "
        "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $8)",
        PgParams()
            .add(e.id)
            .add(e.cartridge_id)
            .add(e.person_id)
            .add(e.prompt)
            .add(to_text(e.brain))
            .add(e.base_version)
            .add(to_text(e.status))
            .add(e.created_at));
    return true;
  });
}

// Takes a connection from the pool itself and reads on it without a transaction.
std::optional<Edit> PostgresEditStore::find_edit(const std::string& id) {
  auto conn = pool_.take();
  return find_edit_on(*conn, id);
}

std::vector<Edit> PostgresEditStore::edits_of(const std::string& cartridge_id, size_t limit) {
  // The query picks the newest `limit` edits and the loop walks it backwards, so the result is
  // oldest first. Example: edits at times 1, 2, 3 with limit 2: the query gives 3, 2 and the
  // answer is 2, 3.
  auto r = run(std::string(kEditSelect) +
                   "WHERE cartridge_id = $1 ORDER BY created_at DESC, made DESC LIMIT $2",
               PgParams().add(cartridge_id).add(static_cast<int64_t>(limit)));
  std::vector<Edit> out;
  for (int i = r.rows() - 1; i >= 0; --i) out.push_back(read_edit(r, i));
  return out;
}

std::vector<Edit> PostgresEditStore::edits_by(const std::string& person_id) {
  // Every edit of the person, oldest first, with no limit.
  auto r = run(std::string(kEditSelect) + "WHERE person_id = $1 ORDER BY created_at, made",
               PgParams().add(person_id));
  std::vector<Edit> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_edit(r, i));
  return out;
}

// Counts only edits in a running status for this person and brain.
int PostgresEditStore::running_edits(const std::string& person_id, EditBrain brain) {
  auto r = run(
      std::string("SELECT COUNT(*) FROM edits WHERE person_id = $1 AND brain = $2 AND status IN ") +
          kRunning,
      PgParams().add(person_id).add(to_text(brain)));
  return static_cast<int>(r.int64(0, 0));
}

// Answers false when the edit is unknown or no longer running, so a finished, failed or stopped
// edit keeps its status.
bool PostgresEditStore::stop_edit(const std::string& id, int64_t now_ms) {
  return run(std::string("UPDATE edits SET status = 'stopped', updated_at = $2 WHERE id = $1 "
                         "AND status IN ") +
                 kRunning,
             PgParams().add(id).add(now_ms))
             .affected() > 0;
}

// `condition` is pasted into the SQL and binds `value` as $1; picking the oldest and marking it
// working share one transaction.
std::optional<Edit> PostgresEditStore::take_edit(const std::string& condition,
                                                 const std::string& value,
                                                 const std::string& taken_by, int64_t now_ms) {
  return transaction([&](PgConnection& c) -> std::optional<Edit> {
    auto picked =
        c.run("SELECT id FROM edits WHERE " + condition + " ORDER BY created_at, made LIMIT 1",
              PgParams().add(value));
    if (!picked.rows()) return std::nullopt;
    std::string id = picked.text(0, 0);
    c.run("UPDATE edits SET status = 'working', taken_by = $2, updated_at = $3 WHERE id = $1",
          PgParams().add(id).add(taken_by).add(now_ms));
    // Reads the edit again so the answer carries its new status, taken_by and updated_at.
    return find_edit_on(c, id);
  });
}

std::optional<Edit> PostgresEditStore::take_agent_edit(const std::string& person_id,
                                                       const std::string& device_key,
                                                       int64_t now_ms) {
  // Only edits of this person waiting for an agent; the device key is recorded as taken_by.
  return take_edit("status = 'waiting_for_agent' AND person_id = $1", person_id, device_key,
                   now_ms);
}

std::optional<Edit> PostgresEditStore::take_ai_edit(int64_t now_ms) {
  // AI edits of any person, oldest first; taken_by is set empty.
  return take_edit("status = 'queued' AND brain = $1", std::string(to_text(EditBrain::kAi)), "",
                   now_ms);
}

// Answers false unless the edit is working. Every step refreshes updated_at, which
// expire_agent_edits reads as a sign the agent still answers.
bool PostgresEditStore::add_edit_step(const std::string& id, const std::string& step,
                                      size_t max_steps, int64_t now_ms) {
  return transaction([&](PgConnection& c) {
    auto edit = find_edit_on(c, id);
    if (!edit || edit->status != EditStatus::kWorking) return false;
    nlohmann::json log = edit->log;
    log.push_back(step);
    // The first steps say how it began and the last say where it is; the middle gives way.
    if (log.size() > max_steps) log.erase(log.begin() + static_cast<long>(max_steps / 2));
    c.run("UPDATE edits SET log = $2, updated_at = $3 WHERE id = $1",
          PgParams().add(id).add(log.dump()).add(now_ms));
    return true;
  });
}

// Answers the new draft version, or nullopt when the edit is unknown or not working. Replacing
// older ready edits, inserting the version, marking this edit and counting the AI change all
// commit together.
std::optional<int> PostgresEditStore::finish_edit(const std::string& id, const std::string& summary,
                                                  int64_t size_bytes,
                                                  const std::vector<PackageFile>& files,
                                                  bool has_icon, bool counts_as_ai_change,
                                                  int64_t now_ms) {
  return transaction([&](PgConnection& c) -> std::optional<int> {
    auto edit = find_edit_on(c, id);
    if (!edit || edit->status != EditStatus::kWorking) return std::nullopt;
    // Older ready drafts give way to this one; their versions stay drafts that can still be kept.
    c.run(
        "UPDATE edits SET status = 'replaced', updated_at = $2 WHERE cartridge_id = $1 "
        "AND status = 'draft_ready'",
        PgParams().add(edit->cartridge_id).add(now_ms));
    // Goes through the cartridge store on this same connection, so the draft version exists only
    // if the edit also becomes draft_ready.
    int version = cartridges_.insert_version_on(c, edit->cartridge_id, size_bytes, files, has_icon,
                                                VersionState::kDraft, summary, now_ms);
    c.run(
        "UPDATE edits SET status = 'draft_ready', summary = $2, draft_version = $3, "
        "updated_at = $4 WHERE id = $1",
        PgParams().add(id).add(summary).add(version).add(now_ms));
    // The person's AI change counter moves only when the caller says this change counts.
    if (counts_as_ai_change) {
      c.run("UPDATE persons SET ai_changes_used = ai_changes_used + 1 WHERE id = $1",
            PgParams().add(edit->person_id));
    }
    return version;
  });
}

StudioUsage PostgresEditStore::studio_usage_of(const std::string& person_id) {
  // Both counts are read in one snapshot, so they describe the same moment.
  return snapshot([&](PgConnection& c) {
    StudioUsage usage;
    usage.edits = c.run("SELECT count(*) FROM edits WHERE person_id = $1 AND status IN " +
                            sql_state_list<EditStatus>(counts_in_studio),
                        PgParams().add(person_id))
                      .int64(0, 0);
    // Sums the stored body size of each file of every draft of the person's cartridges; a body
    // that two draft files point at counts once for each.
    usage.draft_bytes =
        c.run(
             "SELECT COALESCE(SUM(octet_length(b.bytes)), 0) FROM cartridges c "
             "JOIN versions v ON v.cartridge_id = c.id AND v.state = 'draft' "
             "JOIN package_files f ON f.cartridge_id = v.cartridge_id AND f.version = v.version "
             "JOIN file_bodies b ON b.sha256 = f.sha256 WHERE c.person_id = $1",
             PgParams().add(person_id))
            .int64(0, 0);
    return usage;
  });
}

// Like stop_edit, only a running edit can fail; it answers false otherwise and keeps its status.
bool PostgresEditStore::fail_edit(const std::string& id, const std::string& error, int64_t now_ms) {
  return run(std::string("UPDATE edits SET status = 'failed', error = $2, updated_at = $3 "
                         "WHERE id = $1 AND status IN ") +
                 kRunning,
             PgParams().add(id).add(error).add(now_ms))
             .affected() > 0;
}

int PostgresEditStore::expire_agent_edits(int64_t waiting_before_ms, int64_t working_before_ms,
                                          int64_t now_ms) {
  // Waiting edits expire by their creation time; working agent edits expire by updated_at, which
  // each added step refreshes. The answer is the sum of both counts.
  return transaction([&](PgConnection& c) {
    int64_t expired =
        c.run(
             "UPDATE edits SET status = 'failed', updated_at = $2, error = 'Your computer didn''t "
             "pick this up in time. Check that your AI agent is running and linked, then "
             "try again.' WHERE status = 'waiting_for_agent' AND created_at < $1",
             PgParams().add(waiting_before_ms).add(now_ms))
            .affected();
    expired += c.run(
                    "UPDATE edits SET status = 'failed', updated_at = $2, error = 'Your computer "
                    "stopped answering while it worked on this. Try again.' WHERE status = "
                    "'working' AND brain = 'agent' AND updated_at < $1",
                    PgParams().add(working_before_ms).add(now_ms))
                   .affected();
    return static_cast<int>(expired);
  });
}

// Every working AI edit goes back to queued whoever took it; taken_by is left as it was.
void PostgresEditStore::requeue_ai_edits(int64_t now_ms) {
  run("UPDATE edits SET status = 'queued', updated_at = $1 WHERE status = 'working' AND brain = "
      "'ai'",
      PgParams().add(now_ms));
}

}  // namespace qb
