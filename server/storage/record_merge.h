// Merging two versions of a synced collection of records: the value a cartridge keeps under one
// key (an array of records that each carry an `id`, or an object of records by name) together
// with its stamps {live: {id: ms}, gone: {id: ms}}, the time each record last changed and each
// deleted one went. Devices merge the same way before they send, so the stored value is one all
// of them agree on. Per record the later change wins, a deletion wins over changes made before
// it, a tie keeps the stored copy, and deletions older than kGoneKeptMs are forgotten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qb {

constexpr int64_t kGoneKeptMs = 90LL * 24 * 3600 * 1000;

struct StampedValue {
  std::string value;                 // JSON text
  std::optional<std::string> merge;  // JSON text of the stamps; none counts as all written at 0
};

// The incoming version merged into the stored one, in the incoming version's order with records
// only the stored one has after the record they follow there; records are known by the names
// record_names.h gives them. nullopt when either value isn't a collection. Texts must be valid
// JSON (they were parsed before).
std::optional<StampedValue> merge_records(const StampedValue& stored, const StampedValue& incoming,
                                          int64_t now_ms);

}  // namespace qb
