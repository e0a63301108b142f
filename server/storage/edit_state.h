// Who makes an edit's draft, where the edit stands, and which of its states count for what.
//
// An edit for the service's AI starts queued, one for the person's own agent waiting_for_agent;
// either is then working, and ends draft_ready, failed or stopped. A ready draft ends kept,
// discarded, or replaced by a newer draft of the same cartridge.
#pragma once

#include "storage/state_text.h"

namespace qb {

enum class EditBrain { kAi, kAgent };

enum class EditStatus {
  kQueued,
  kWaitingForAgent,
  kWorking,
  kDraftReady,
  kKept,
  kDiscarded,
  kReplaced,
  kStopped,
  kFailed,
};

template <>
struct StateTexts<EditBrain> {
  static constexpr std::array<std::pair<EditBrain, std::string_view>, 2> all{
      {{EditBrain::kAi, "ai"}, {EditBrain::kAgent, "agent"}}};
};

template <>
struct StateTexts<EditStatus> {
  static constexpr std::array<std::pair<EditStatus, std::string_view>, 9> all{
      {{EditStatus::kQueued, "queued"},
       {EditStatus::kWaitingForAgent, "waiting_for_agent"},
       {EditStatus::kWorking, "working"},
       {EditStatus::kDraftReady, "draft_ready"},
       {EditStatus::kKept, "kept"},
       {EditStatus::kDiscarded, "discarded"},
       {EditStatus::kReplaced, "replaced"},
       {EditStatus::kStopped, "stopped"},
       {EditStatus::kFailed, "failed"}}};
};

// Not yet ended: it may still make a draft, it can be stopped, and its cartridge takes no
// other edit meanwhile.
constexpr bool is_running(EditStatus s) {
  return s == EditStatus::kQueued || s == EditStatus::kWaitingForAgent || s == EditStatus::kWorking;
}

// What a person's Studio quota counts: edits running, and those whose draft waits to be kept
// or discarded.
constexpr bool counts_in_studio(EditStatus s) {
  return is_running(s) || s == EditStatus::kDraftReady;
}

// The status in which an edit starts, by who is to make its draft.
constexpr EditStatus first_status(EditBrain brain) {
  return brain == EditBrain::kAi ? EditStatus::kQueued : EditStatus::kWaitingForAgent;
}

}  // namespace qb
