// An agent's edit that nobody takes within --agent-wait, or that goes silent that long once
// taken, fails: so a change asked of an agent that went away doesn't stay "working" for ever.
// Checked when someone looks at edits and in the hourly housekeeping.
#pragma once

#include <chrono>
#include <cstdint>

#include "storage/edit_store.h"

namespace qb {

void fail_abandoned_agent_edits(EditStore& edits, std::chrono::seconds agent_wait, int64_t now_ms);

}  // namespace qb
