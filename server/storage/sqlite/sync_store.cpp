// SqliteSyncStore: personal sync. One row per person, cartridge and key, holding its latest
// state and the sequence number of its last change; the sequence is shared by everyone, so a
// cursor is just the highest number a device has seen.
#include "storage/sqlite/sync_store.h"

#include "storage/record_merge.h"
#include "storage/store_page_builder.h"

namespace qb {

int64_t SqliteSyncStore::take_sequence(int64_t count) {
  db_.prepare("UPDATE counters SET value = value + ?1 WHERE name = 'store_seq'")
      .bind(1, count)
      .run();
  return last_sequence() - count + 1;
}

int64_t SqliteSyncStore::last_sequence() {
  auto st = db_.prepare("SELECT value FROM counters WHERE name = 'store_seq'");
  if (!st.step()) throw StorageError("the store sequence is missing");
  return st.int64(0);
}

std::optional<StoredKey> SqliteSyncStore::stored_key(const std::string& person_id,
                                                     const std::string& cart_key,
                                                     const std::string& key) {
  auto st = db_.prepare(
      "SELECT value, merge FROM store_items WHERE person_id = ?1 AND cart_key = ?2 AND key = ?3");
  st.bind(1, person_id).bind(2, cart_key).bind(3, key);
  if (!st.step()) return std::nullopt;
  return StoredKey{st.optional_text(0), st.optional_text(1)};
}

int64_t SqliteSyncStore::put_store_changes(const std::string& person_id,
                                           const std::string& cart_key,
                                           const std::vector<StoreChange>& changes,
                                           int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  int64_t seq = take_sequence(static_cast<int64_t>(changes.size()));
  int64_t added = 0;  // to the person's synced bytes
  for (const auto& sent : changes) {
    const auto stored = stored_key(person_id, cart_key, sent.key);
    const StoreChange change = merged_change(stored, sent, now_ms);
    added += synced_size(change.value, change.merge) -
             (stored ? synced_size(stored->value, stored->merge) : 0);
    db_.prepare(
           "INSERT INTO store_items (person_id, cart_key, key, value, seq, updated_at, merge) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (person_id, cart_key, key) DO UPDATE "
           "SET value = excluded.value, seq = excluded.seq, updated_at = excluded.updated_at, "
           "merge = excluded.merge")
        .bind(1, person_id)
        .bind(2, cart_key)
        .bind(3, change.key)
        .bind(4, change.value)
        .bind(5, seq++)
        .bind(6, now_ms)
        .bind(7, change.merge)
        .run();
  }
  // Once a batch, in its transaction; the rows' other writers are kept by triggers.
  db_.prepare(
         "INSERT INTO synced_usage (person_id, bytes) VALUES (?1, ?2) "
         "ON CONFLICT (person_id) DO UPDATE SET bytes = bytes + excluded.bytes")
      .bind(1, person_id)
      .bind(2, added)
      .run();
  db_.prepare("DELETE FROM synced_usage WHERE person_id = ?1 AND bytes = 0")
      .bind(1, person_id)
      .run();
  tx.commit();
  return seq - 1;
}

StorePage SqliteSyncStore::store_page(const std::string& person_id, const std::string& cart_key,
                                      int64_t since, size_t limit, size_t max_bytes) {
  std::lock_guard lock(mutex_);
  // Writers take the counter and write their keys in one transaction, so on one snapshot every
  // number up to the counter's value is either committed or never used: a cursor at the counter
  // skips nothing. The items and the counter are read in one transaction for that snapshot,
  // also when another connection (an operator's, a second process) writes; it ends unwritten.
  SqliteTransaction snapshot(db_);
  StorePageBuilder page(since, limit, max_bytes);
  {
    auto st = db_.prepare(
        "SELECT key, value, seq, merge FROM store_items WHERE person_id = ?1 AND cart_key = ?2 "
        "AND seq > ?3 ORDER BY seq LIMIT ?4");
    st.bind(1, person_id).bind(2, cart_key).bind(3, since).bind(4, page.rows_to_read());
    while (st.step() &&
           page.add({st.text(0), st.optional_text(1), st.int64(2), st.optional_text(3)})) {
    }
  }
  return page.finish([&] { return last_sequence(); });
}

std::vector<std::pair<std::string, StoreItem>> SqliteSyncStore::store_values_after(
    const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
    size_t limit, size_t max_bytes) {
  std::lock_guard lock(mutex_);
  // Text compares byte by byte here (BINARY), the key's index gives the order, and rows are
  // read only as far as the page goes.
  auto st =
      db_.prepare(std::string("SELECT cart_key, key, value, seq FROM store_items "
                              "WHERE person_id = ?1 AND value IS NOT NULL ") +
                  (after ? "AND (cart_key, key) > (?2, ?3) " : "") + "ORDER BY cart_key, key");
  st.bind(1, person_id);
  if (after) st.bind(2, after->first).bind(3, after->second);
  std::vector<std::pair<std::string, StoreItem>> out;
  size_t bytes = 0;
  while (out.size() < limit && (out.empty() || bytes <= max_bytes) && st.step()) {
    out.push_back({st.text(0), {st.text(1), st.text(2), st.int64(3)}});
    bytes += out.back().second.key.size() + out.back().second.value->size();
  }
  return out;
}

}  // namespace qb
