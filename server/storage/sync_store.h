// Each person's synced keys and values, numbered by one sequence.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/records.h"

namespace qb {

class SyncStore {
 public:
  virtual ~SyncStore() = default;

  // Stores the changes in order, each with the next number of the one sequence; answers the
  // last number given. A value sent with record stamps, or sent for a key whose stored value
  // has them, is merged record by record with the stored one (record_merge.h), so a device that
  // had not yet fetched another's records never drops them.
  virtual int64_t put_store_changes(const std::string& person_id, const std::string& cart_key,
                                    const std::vector<StoreChange>& changes, int64_t now_ms) = 0;
  // The keys changed after `since`, each once in its latest state, in sequence order, at most
  // `limit` of them, and no more once their values and stamps pass `max_bytes` (at least one).
  virtual StorePage store_page(const std::string& person_id, const std::string& cart_key,
                               int64_t since, size_t limit, size_t max_bytes = SIZE_MAX) = 0;

  // The person's synced keys that have a value, as (cartridge key, item), ordered by cartridge
  // key and then key, byte by byte; only those after `after` (a cartridge key and key; nullopt
  // starts at the first). At most `limit`, and no more once their keys and values pass
  // `max_bytes` (at least one). Asking again after the last one answered, until none come,
  // reads each key once without holding them all.
  virtual std::vector<std::pair<std::string, StoreItem>> store_values_after(
      const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
      size_t limit, size_t max_bytes) = 0;
};

}  // namespace qb
