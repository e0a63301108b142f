// Personal sync in the SQLite store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/record_merge.h"
#include "storage/sqlite/sqlite_connection.h"
#include "storage/sync_store.h"

namespace qb {

class SqliteSyncStore : public SyncStore, private SqliteRole {
 public:
  explicit SqliteSyncStore(SqliteConnection& connection) : SqliteRole(connection) {}

  int64_t put_store_changes(const std::string& person_id, const std::string& cart_key,
                            const std::vector<StoreChange>& changes, int64_t now_ms) override;
  StorePage store_page(const std::string& person_id, const std::string& cart_key, int64_t since,
                       size_t limit, size_t max_bytes = SIZE_MAX) override;
  std::vector<std::pair<std::string, StoreItem>> store_values_after(
      const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
      size_t limit, size_t max_bytes) override;

  // For the other roles of this store, inside their transaction; the lock held.
  // The next `count` numbers of the store sequence; answers the first. Inside a transaction.
  int64_t take_sequence(int64_t count);

 private:
  // What storage holds under the key; none when it never held it. Needs the lock.
  std::optional<StoredKey> stored_key(const std::string& person_id, const std::string& cart_key,
                                      const std::string& key);
  // The last number of the store sequence taken so far.
  int64_t last_sequence();
};

}  // namespace qb
