// Replay records of signed requests.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

class NonceStore {
 public:
  virtual ~NonceStore() = default;

  // Records a nonce of a key until `expires_at_ms`. False when the pair was already recorded
  // and has not expired: the request is a replay.
  virtual bool claim_nonce(const std::string& key, const std::string& nonce, int64_t expires_at_ms,
                           int64_t now_ms) = 0;
};

}  // namespace qb
