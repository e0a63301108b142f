/*
 * Forwards replay claims to an optional NonceJournal opened at construction; a store built without
 * a journal path refuses every claim by throwing StorageError.
 */
#include "storage/sqlite/nonce_store.h"

#include "storage/storage_error.h"

namespace qb {

SqliteNonceStore::SqliteNonceStore(const std::optional<std::string>& journal_path, int64_t now_ms) {
  if (journal_path) journal_.emplace(*journal_path, now_ms);
}

bool SqliteNonceStore::claim_nonce(const std::string& key, const std::string& nonce,
                                   int64_t expires_at_ms, int64_t now_ms) {
  if (!journal_) throw StorageError("the replay journal was left to the service");
  return journal_->claim(key, nonce, expires_at_ms, now_ms);
}

}  // namespace qb
