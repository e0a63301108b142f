// Replay records in the PostgreSQL store: in the database, so a request replayed to another
// instance is refused there.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "storage/nonce_store.h"
#include "storage/postgres/pg_session.h"

namespace qb {

class PostgresNonceStore : public NonceStore, private PgSession {
 public:
  explicit PostgresNonceStore(PgPool& pool) : PgSession(pool) {}

  bool claim_nonce(const std::string& key, const std::string& nonce, int64_t expires_at_ms,
                   int64_t now_ms) override;

 private:
  std::atomic<uint64_t> claims_since_sweep_{0};
};

}  // namespace qb
