/*
 * Fails agent edits silent past agent_wait, using now minus that wait as both cutoffs.
 */
#include "studio/abandoned_agent_edits.h"

namespace qb {

void fail_abandoned_agent_edits(EditStore& edits, std::chrono::seconds agent_wait, int64_t now_ms) {
  int64_t limit = std::chrono::milliseconds(agent_wait).count();
  edits.expire_agent_edits(now_ms - limit, now_ms - limit, now_ms);
}

}  // namespace qb
