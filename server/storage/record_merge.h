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

#include "storage/records.h"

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

// What storage holds under one synced key: its value (none once removed) and stamps.
struct StoredKey {
  std::optional<std::string> value;
  std::optional<std::string> merge;
};

// `change` as it is to be stored over `stored` (none: the key is new): merged record by record
// when either carries record stamps, else as sent.
StoreChange merged_change(const std::optional<StoredKey>& stored, const StoreChange& change,
                          int64_t now_ms);

// What a key's state counts toward its person's synced bytes.
int64_t synced_size(const std::optional<std::string>& value,
                    const std::optional<std::string>& merge);

}  // namespace qb
