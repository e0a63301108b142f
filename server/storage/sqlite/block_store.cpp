/*
 * Records, removes and lists the persons a person has blocked, each call taking the role's mutex_
 * for its one statement. Adding a block that conflicts with a stored row is not an error, and
 * removing one that isn't there deletes nothing. Listing joins persons to get each blocked
 * person's display name.
 */
#include "storage/sqlite/block_store.h"

namespace qb {

void SqliteBlockStore::add_block(const std::string& person_id, const std::string& blocked_id,
                                 int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // ON CONFLICT DO NOTHING leaves a conflicting stored row as it was, its created_at included, and
  // raises no error.
  db_.prepare(
         "INSERT INTO blocks (person_id, blocked_id, created_at) VALUES (?1, ?2, ?3) "
         "ON CONFLICT DO NOTHING")
      .bind(1, person_id)
      .bind(2, blocked_id)
      .bind(3, now_ms)
      .run();
}

void SqliteBlockStore::remove_block(const std::string& person_id, const std::string& blocked_id) {
  std::lock_guard lock(mutex_);
  db_.prepare("DELETE FROM blocks WHERE person_id = ?1 AND blocked_id = ?2")
      .bind(1, person_id)
      .bind(2, blocked_id)
      .run();
}

std::vector<Block> SqliteBlockStore::blocks_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  // The inner join with persons leaves out a blocked id that has no persons row; blocked_id breaks
  // ties between blocks made in the same millisecond, so the order is fixed.
  auto st = db_.prepare(
      "SELECT b.blocked_id, p.display_name FROM blocks b JOIN persons p ON p.id = b.blocked_id "
      "WHERE b.person_id = ?1 ORDER BY b.created_at, b.blocked_id");
  st.bind(1, person_id);
  std::vector<Block> out;
  while (st.step()) out.push_back({st.text(0), st.text(1)});
  return out;
}

}  // namespace qb
