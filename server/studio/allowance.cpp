/*
 * Computes a person's AI allowance from the config and the person's running AI edits, and writes
 * it as JSON.
 */
#include "studio/allowance.h"

#include <algorithm>

namespace qb {

Allowance ai_allowance(const Config& config, EditStore& edits, const Person& person) {
  Allowance a;
  a.available = !config.ai_endpoint.empty();
  // Running AI edits count as spent: 3 free, 2 used and 1 running leave 0, and std::max keeps the
  // result from going negative.
  int spent = person.ai_changes_used + edits.running_edits(person.id, EditBrain::kAi);
  a.free_left = std::max(0, static_cast<int>(config.ai_free_changes) - spent);
  return a;
}

nlohmann::json allowance_json(const Allowance& a) {
  return {{"available", a.available}, {"free_left", a.free_left}, {"credits", a.credits}};
}

}  // namespace qb
