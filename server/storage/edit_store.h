// Edits of a cartridge asked of the Studio: queued for the service's AI or waiting for an agent,
// working, and how each ended.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/records.h"

namespace qb {

class EditStore {
 public:
  virtual ~EditStore() = default;

  // Records a new edit unless another edit of the same cartridge is still running (queued,
  // waiting_for_agent or working); false then.
  virtual bool create_edit(const Edit& edit) = 0;
  virtual std::optional<Edit> find_edit(const std::string& id) = 0;
  // The cartridge's latest `limit` edits, oldest first.
  virtual std::vector<Edit> edits_of(const std::string& cartridge_id, size_t limit) = 0;
  // Every edit the person asked for, oldest first (for their export).
  virtual std::vector<Edit> edits_by(const std::string& person_id) = 0;
  // How many of the person's edits by this brain are running now.
  virtual int running_edits(const std::string& person_id, EditBrain brain) = 0;
  virtual StudioUsage studio_usage_of(const std::string& person_id) = 0;
  // Running → "stopped". False when it wasn't running.
  virtual bool stop_edit(const std::string& id, int64_t now_ms) = 0;
  // The person's oldest edit waiting for an agent, now "working" and taken by `device_key`.
  virtual std::optional<Edit> take_agent_edit(const std::string& person_id,
                                              const std::string& device_key, int64_t now_ms) = 0;
  // The oldest edit queued for the service's AI, of anyone, now "working".
  virtual std::optional<Edit> take_ai_edit(int64_t now_ms) = 0;
  // Appends a step to a working edit, keeping at most `max_steps`. False when it isn't working.
  virtual bool add_edit_step(const std::string& id, const std::string& step, size_t max_steps,
                             int64_t now_ms) = 0;
  // A working edit's answer: the checked package becomes a new draft version of the edit's
  // cartridge, the edit "draft_ready" with its summary, the cartridge's earlier ready drafts
  // "replaced"; with `counts_as_ai_change` the person's AI changes go up by one. Answers the
  // draft's version, or nullopt when the edit wasn't working (stopped meanwhile).
  virtual std::optional<int> finish_edit(const std::string& id, const std::string& summary,
                                         int64_t size_bytes, const std::vector<PackageFile>& files,
                                         bool has_icon, bool counts_as_ai_change,
                                         int64_t now_ms) = 0;
  // Running → "failed" with `error`. False when it wasn't running.
  virtual bool fail_edit(const std::string& id, const std::string& error, int64_t now_ms) = 0;
  // Fails agent edits nobody took since `waiting_before_ms`, and taken ones silent since
  // `working_before_ms`; answers how many.
  virtual int expire_agent_edits(int64_t waiting_before_ms, int64_t working_before_ms,
                                 int64_t now_ms) = 0;
  // Puts AI edits that were working when the service stopped back in the queue.
  virtual void requeue_ai_edits(int64_t now_ms) = 0;
};

}  // namespace qb
