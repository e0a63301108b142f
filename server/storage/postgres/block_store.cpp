/*
 * Runs each block operation as one statement through the session's run helper: adding an existing
 * block does nothing, removing a missing one is silent, and listing joins persons for each blocked
 * person's display name, oldest block first.
 */
#include "storage/postgres/block_store.h"

namespace qb {

void PostgresBlockStore::add_block(const std::string& person_id, const std::string& blocked_id,
                                   int64_t now_ms) {
  run("INSERT INTO blocks (person_id, blocked_id, created_at) VALUES ($1, $2, $3) "
      "ON CONFLICT DO NOTHING",
      PgParams().add(person_id).add(blocked_id).add(now_ms));
}

void PostgresBlockStore::remove_block(const std::string& person_id, const std::string& blocked_id) {
  run("DELETE FROM blocks WHERE person_id = $1 AND blocked_id = $2",
      PgParams().add(person_id).add(blocked_id));
}

std::vector<Block> PostgresBlockStore::blocks_of(const std::string& person_id) {
  // The inner join leaves out a blocked id with no persons row.
  auto r =
      run("SELECT b.blocked_id, p.display_name FROM blocks b JOIN persons p ON p.id = b.blocked_id "
          "WHERE b.person_id = $1 ORDER BY b.created_at, b.blocked_id",
          PgParams().add(person_id));
  std::vector<Block> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1)});
  return out;
}

}  // namespace qb
