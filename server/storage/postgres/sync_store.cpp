// PostgresSyncStore: personal sync. One row per person, cartridge and key, holding its latest
// state and the sequence number of its last change; the sequence is shared by everyone, so a
// cursor is just the highest number a device has seen.
#include "storage/postgres/sync_store.h"

#include <algorithm>

#include "storage/record_merge.h"
#include "storage/store_page_builder.h"

namespace qb {

int64_t PostgresSyncStore::take_sequence(PgConnection& c, int64_t count) {
  auto r = c.run("UPDATE counters SET value = value + $1 WHERE name = 'store_seq' RETURNING value",
                 PgParams().add(count));
  if (!r.rows()) throw StorageError("the store sequence is missing");
  return r.int64(0, 0) - count + 1;
}

int64_t PostgresSyncStore::last_sequence(PgConnection& c) {
  auto r = c.run("SELECT value FROM counters WHERE name = 'store_seq'");
  if (!r.rows()) throw StorageError("the store sequence is missing");
  return r.int64(0, 0);
}

std::optional<StoredKey> PostgresSyncStore::stored_key(PgConnection& c,
                                                       const std::string& person_id,
                                                       const std::string& cart_key,
                                                       const std::string& key) {
  auto r = c.run(
      "SELECT value, merge FROM store_items WHERE person_id = $1 AND cart_key = $2 "
      "AND key = $3",
      PgParams().add(person_id).add(cart_key).add(key));
  if (!r.rows()) return std::nullopt;
  return StoredKey{r.optional_text(0, 0), r.optional_text(0, 1)};
}

int64_t PostgresSyncStore::put_store_changes(const std::string& person_id,
                                             const std::string& cart_key,
                                             const std::vector<StoreChange>& changes,
                                             int64_t now_ms) {
  // The counter first: every writer of synced keys queues on its row, and each statement after
  // it sees what the ones before committed.
  return transaction(
      [&](PgConnection& c) {
        int64_t seq = take_sequence(c, static_cast<int64_t>(changes.size()));
        int64_t added = 0;  // to the person's synced bytes
        for (const auto& sent : changes) {
          const auto stored = stored_key(c, person_id, cart_key, sent.key);
          const StoreChange change = merged_change(stored, sent, now_ms);
          added += synced_size(change.value, change.merge) -
                   (stored ? synced_size(stored->value, stored->merge) : 0);
          c.run(
              "INSERT INTO store_items (person_id, cart_key, key, value, seq, updated_at, merge) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (person_id, cart_key, key) DO "
              "UPDATE "
              "SET value = EXCLUDED.value, seq = EXCLUDED.seq, updated_at = EXCLUDED.updated_at, "
              "merge = EXCLUDED.merge",
              PgParams()
                  .add(person_id)
                  .add(cart_key)
                  .add(change.key)
                  .add(change.value)
                  .add(seq++)
                  .add(now_ms)
                  .add(change.merge));
        }
        // Once a batch, in its transaction; the rows' other writers are kept by a trigger.
        c.run(
            "INSERT INTO synced_usage (person_id, bytes) VALUES ($1, $2) ON CONFLICT (person_id) "
            "DO UPDATE SET bytes = synced_usage.bytes + EXCLUDED.bytes",
            PgParams().add(person_id).add(added));
        c.run("DELETE FROM synced_usage WHERE person_id = $1 AND bytes = 0",
              PgParams().add(person_id));
        return seq - 1;
      },
      Isolation::kLockedFirst);
}

StorePage PostgresSyncStore::store_page(const std::string& person_id, const std::string& cart_key,
                                        int64_t since, size_t limit, size_t max_bytes) {
  // Writers hold the counter's row until they commit, so on one snapshot every number up to
  // the counter's value is either committed or never used: a cursor at the counter skips
  // nothing, whichever instance wrote.
  return snapshot([&](PgConnection& c) {
    StorePageBuilder page(since, limit, max_bytes);
    auto r = c.run(
        "SELECT key, value, seq, merge FROM store_items WHERE person_id = $1 "
        "AND cart_key = $2 AND seq > $3 ORDER BY seq LIMIT $4",
        PgParams().add(person_id).add(cart_key).add(since).add(page.rows_to_read()));
    for (int i = 0; i < r.rows(); ++i) {
      if (!page.add({r.text(i, 0), r.optional_text(i, 1), r.int64(i, 2), r.optional_text(i, 3)}))
        break;
    }
    return page.finish([&] { return last_sequence(c); });
  });
}

std::vector<std::pair<std::string, StoreItem>> PostgresSyncStore::store_values_after(
    const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
    size_t limit, size_t max_bytes) {
  // The columns compare byte by byte (COLLATE "C").
  auto r = keyed_page("cart_key, key, value, seq", "octet_length(key) + octet_length(value)",
                      std::string("FROM store_items WHERE person_id = $1 AND value IS NOT NULL ") +
                          (after ? "AND (cart_key, key) > ($3, $4) " : "") +
                          "ORDER BY cart_key, key LIMIT $2",
                      person_id, after, limit, max_bytes);
  std::vector<std::pair<std::string, StoreItem>> out;
  for (int i = 0; i < r.rows(); ++i) {
    out.push_back({r.text(i, 0), {r.text(i, 1), r.text(i, 2), r.int64(i, 3)}});
  }
  return out;
}

}  // namespace qb
