// Replay records for signed requests: which nonces each key used, until the request's time
// leaves the acceptance window. Held in memory and appended to a journal file with one write
// per record, which a crash of the process can't undo (the kernel has the bytes); after a power
// cut the last records may be lost, reopening at most those requests' few minutes. The journal
// is compacted on opening and whenever it has grown well past what is still live.
//
// Records are a 16-byte digest of key and nonce plus the expiry, so memory stays small and the
// file holds no keys. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qb {

class NonceJournal {
 public:
  // Opens (creating) the journal at `path` and loads the records not yet expired at `now_ms`.
  // Throws StorageError.
  NonceJournal(const std::string& path, int64_t now_ms);
  ~NonceJournal();
  NonceJournal(const NonceJournal&) = delete;
  NonceJournal& operator=(const NonceJournal&) = delete;

  // False when this key already used this nonce and the record hasn't expired.
  bool claim(const std::string& key, const std::string& nonce, int64_t expires_at_ms,
             int64_t now_ms);

  size_t live_records() const;
  // Calls `each(digest, expires_at_ms)` for every live record.
  template <typename Each>
  void for_each_record(Each&& each) const {
    std::lock_guard lock(mutex_);
    for (const auto& [d, expires] : live_) each(d, expires);
  }

  // What a record keeps of a key and nonce: 16 bytes of their BLAKE2b hash. PostgreSQL's
  // replay records use the same.
  using Digest = std::array<unsigned char, 16>;
  static Digest digest(const std::string& key, const std::string& nonce);

 private:
  struct DigestHash {
    size_t operator()(const Digest& d) const;
  };

  void append(const Digest& d, int64_t expires_at_ms);
  void forget_expired(int64_t now_ms);
  void rewrite();

  mutable std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  std::unordered_map<Digest, int64_t, DigestHash> live_;
  uint64_t appended_since_rewrite_ = 0;
  uint64_t claims_since_sweep_ = 0;
  uint64_t live_after_sweep_ = 0;
};

}  // namespace qb
