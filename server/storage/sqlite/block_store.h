// Blocks between persons in the SQLite store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/block_store.h"
#include "storage/sqlite/sqlite_connection.h"

namespace qb {

// SqliteRole is inherited privately: it gives the methods the db_ and mutex_ they use, without
// making this store usable as a SqliteRole.
class SqliteBlockStore : public BlockStore, private SqliteRole {
 public:
  explicit SqliteBlockStore(SqliteConnection& connection) : SqliteRole(connection) {}

  void add_block(const std::string& person_id, const std::string& blocked_id,
                 int64_t now_ms) override;
  void remove_block(const std::string& person_id, const std::string& blocked_id) override;
  std::vector<Block> blocks_of(const std::string& person_id) override;
};

}  // namespace qb
