// Blocks between persons in the PostgreSQL store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/block_store.h"
#include "storage/postgres/pg_session.h"

namespace qb {

// PgSession is a private base, so its run helper serves the methods without becoming part of what
// callers see through the store.
class PostgresBlockStore : public BlockStore, private PgSession {
 public:
  explicit PostgresBlockStore(PgPool& pool) : PgSession(pool) {}

  void add_block(const std::string& person_id, const std::string& blocked_id,
                 int64_t now_ms) override;
  void remove_block(const std::string& person_id, const std::string& blocked_id) override;
  std::vector<Block> blocks_of(const std::string& person_id) override;
};

}  // namespace qb
