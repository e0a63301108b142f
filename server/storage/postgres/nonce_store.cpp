#include "storage/postgres/nonce_store.h"

#include "storage/nonce_journal.h"

namespace qb {

bool PostgresNonceStore::claim_nonce(const std::string& key, const std::string& nonce,
                                     int64_t expires_at_ms, int64_t now_ms) {
  auto d = NonceJournal::digest(key, nonce);
  // One statement decides, so the same request sent to two instances at once wins only once.
  bool claimed = run("INSERT INTO nonces (digest, expires_at) VALUES ($1, $2) "
                     "ON CONFLICT (digest) DO UPDATE SET expires_at = EXCLUDED.expires_at "
                     "WHERE nonces.expires_at <= $3",
                     PgParams()
                         .add_bytes({reinterpret_cast<const char*>(d.data()), d.size()})
                         .add(expires_at_ms)
                         .add(now_ms))
                     .affected() == 1;
  // Expired records go in one sweep now and then, not one by one.
  if (++claims_since_sweep_ % 10'000 == 0) {
    run("DELETE FROM nonces WHERE expires_at <= $1", PgParams().add(now_ms));
  }
  return claimed;
}

}  // namespace qb
