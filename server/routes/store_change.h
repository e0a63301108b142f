// One change of a personal sync batch ("POST /v1/store/{cart}"), read from the batch's JSON:
// {key, value[, merge]} or {key, removed: true}. Apart from the route so the reading can be
// driven without a service.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "storage/records.h"

namespace qb {

constexpr size_t kMaxStoreKeyBytes = 1024;

// A refusal of one change: the rest of its batch is still stored.
struct StoreRefusal {
  std::string error;
  std::string message;
};

// The change as it is stored, or why it can't be stored as sent. `max_value_bytes` bounds the
// JSON text of its value and of its stamps, each.
std::variant<StoreChange, StoreRefusal> read_store_change(const nlohmann::json& change,
                                                          size_t max_value_bytes);

}  // namespace qb
