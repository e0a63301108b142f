// What the service's own AI still allows a person: whether it is offered at all, the free
// changes left and paid credits (none can be bought yet). Running AI changes count as used,
// so two cartridges can't both spend the last free change.
#pragma once

#include <nlohmann/json.hpp>

#include "config.h"
#include "storage/edit_store.h"

namespace qb {

struct Allowance {
  bool available = false;
  int free_left = 0;
  int credits = 0;
};

Allowance ai_allowance(const Config& config, EditStore& edits, const Person& person);

nlohmann::json allowance_json(const Allowance& allowance);

}  // namespace qb
