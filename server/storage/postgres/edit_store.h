// Edits in the PostgreSQL store: the requests for a change to a cartridge, from asking to a draft.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/edit_store.h"
#include "storage/postgres/pg_session.h"

namespace qb {

// Declaring the class is enough here, since only a reference to it is held.
class PostgresCartridgeStore;

// Private PgSession keeps run, transaction and snapshot out of the EditStore interface.
class PostgresEditStore : public EditStore, private PgSession {
 public:
  // The edit store keeps a reference to `cartridges`, which must outlive it.
  PostgresEditStore(PgPool& pool, PostgresCartridgeStore& cartridges)
      : PgSession(pool), cartridges_(cartridges) {}

  bool create_edit(const Edit& edit) override;
  std::optional<Edit> find_edit(const std::string& id) override;
  std::vector<Edit> edits_of(const std::string& cartridge_id, size_t limit) override;
  std::vector<Edit> edits_by(const std::string& person_id) override;
  int running_edits(const std::string& person_id, EditBrain brain) override;
  StudioUsage studio_usage_of(const std::string& person_id) override;
  bool stop_edit(const std::string& id, int64_t now_ms) override;
  std::optional<Edit> take_agent_edit(const std::string& person_id, const std::string& device_key,
                                      int64_t now_ms) override;
  std::optional<Edit> take_ai_edit(int64_t now_ms) override;
  bool add_edit_step(const std::string& id, const std::string& step, size_t max_steps,
                     int64_t now_ms) override;
  // Answers the draft version made for the edit, or nullopt when the edit is not working.
  std::optional<int> finish_edit(const std::string& id, const std::string& summary,
                                 int64_t size_bytes, const std::vector<PackageFile>& files,
                                 bool has_icon, bool counts_as_ai_change, int64_t now_ms) override;
  bool fail_edit(const std::string& id, const std::string& error, int64_t now_ms) override;
  int expire_agent_edits(int64_t waiting_before_ms, int64_t working_before_ms,
                         int64_t now_ms) override;
  void requeue_ai_edits(int64_t now_ms) override;

 private:
  // Reads on the caller's connection, so transactions see their own changes.
  std::optional<Edit> find_edit_on(PgConnection& c, const std::string& id);
  // Marks the oldest edit that `condition` (on table edits, with its one parameter $1) picks
  // "working", taken by `taken_by`, and answers it.
  std::optional<Edit> take_edit(const std::string& condition, const std::string& value,
                                const std::string& taken_by, int64_t now_ms);

  // Used to insert draft versions on the edit transaction's connection.
  PostgresCartridgeStore& cartridges_;
};

}  // namespace qb
