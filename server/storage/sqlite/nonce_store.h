// Replay records of the SQLite store, kept in a journal beside the database (see NonceJournal
// for why they aren't in it).
#pragma once

#include <optional>
#include <string>

#include "storage/nonce_journal.h"
#include "storage/nonce_store.h"

namespace qb {

class SqliteNonceStore : public NonceStore {
 public:
  // Opens the journal at `journal_path`, `now_ms` deciding which records are still live.
  // Without one (the operator's commands leave it to the service) every claim throws.
  SqliteNonceStore(const std::optional<std::string>& journal_path, int64_t now_ms);

  bool claim_nonce(const std::string& key, const std::string& nonce, int64_t expires_at_ms,
                   int64_t now_ms) override;

 private:
  std::optional<NonceJournal> journal_;
};

}  // namespace qb
