// Personal sync in the PostgreSQL store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/postgres/pg_session.h"
#include "storage/record_merge.h"
#include "storage/sync_store.h"

namespace qb {

class PostgresSyncStore : public SyncStore, private PgSession {
 public:
  explicit PostgresSyncStore(PgPool& pool) : PgSession(pool) {}

  int64_t put_store_changes(const std::string& person_id, const std::string& cart_key,
                            const std::vector<StoreChange>& changes, int64_t now_ms) override;
  StorePage store_page(const std::string& person_id, const std::string& cart_key, int64_t since,
                       size_t limit, size_t max_bytes = SIZE_MAX) override;
  std::vector<std::pair<std::string, StoreItem>> store_values_after(
      const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
      size_t limit, size_t max_bytes) override;

  // For the other roles of this store, on their transaction's connection.
  // The next `count` numbers of the store sequence; answers the first. Taking them locks the
  // counter until the transaction ends, so numbers become visible in the order they were given.
  int64_t take_sequence(PgConnection& c, int64_t count);

 private:
  // What storage holds under the key; none when it never held it.
  std::optional<StoredKey> stored_key(PgConnection& c, const std::string& person_id,
                                      const std::string& cart_key, const std::string& key);
  int64_t last_sequence(PgConnection& c);
};

}  // namespace qb
