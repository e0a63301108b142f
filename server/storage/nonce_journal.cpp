/*
 * Keeps replay records as an in-memory map from digest to expiry, mirrored in an append-only file
 * of fixed-size records. The constructor loads unexpired records, then rewrite compacts them into
 * a fresh file and opens it for appending; claim checks and updates the map under the mutex and
 * appends each accepted record before answering. Every so many claims, forget_expired drops lapsed
 * entries and, once the file has grown well past the live set, compacts it again.
 */
#include "storage/nonce_journal.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "storage/storage_error.h"

namespace qb {
namespace {

// A record is the 16-byte digest followed by its expiry as 8 little-endian bytes.
constexpr size_t kRecordSize = 16 + 8;

void put_i64(unsigned char* out, int64_t v) {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
}
int64_t get_i64(const unsigned char* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return static_cast<int64_t>(v);
}

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw StorageError(what + " " + path + ": " + std::strerror(errno));
}

// Loops over short writes and retries on EINTR; any other error or a zero-byte write counts as
// failure.
bool write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

size_t NonceJournal::DigestHash::operator()(const Digest& d) const {
  size_t h;
  std::memcpy(&h, d.data(), sizeof h);  // the digest is already uniformly random
  return h;
}

NonceJournal::Digest NonceJournal::digest(const std::string& key, const std::string& nonce) {
  Digest d;
  crypto_generichash_state state;
  // Unkeyed BLAKE2b cut to 16 bytes; the newline between key and nonce keeps key ab with nonce c
  // apart from key a with nonce bc.
  crypto_generichash_init(&state, nullptr, 0, d.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  const unsigned char separator = '\n';
  crypto_generichash_update(&state, &separator, 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(nonce.data()),
                            nonce.size());
  crypto_generichash_final(&state, d.data(), d.size());
  return d;
}

NonceJournal::NonceJournal(const std::string& path, int64_t now_ms) : path_(path) {
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    std::vector<unsigned char> buf(kRecordSize * 4096);
    size_t have = 0;
    while (true) {
      ssize_t n = ::read(in, buf.data() + have, buf.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(in);
        fail("can't read", path);
      }
      have += static_cast<size_t>(n);
      // Only whole records are decoded; a partial one is moved to the buffer's front to be
      // completed by the next read.
      size_t whole = have / kRecordSize * kRecordSize;
      for (size_t at = 0; at < whole; at += kRecordSize) {
        Digest d;
        std::memcpy(d.data(), buf.data() + at, d.size());
        int64_t expires = get_i64(buf.data() + at + 16);
        // A digest seen twice keeps its later expiry; lapsed ones are not loaded at all.
        if (expires > now_ms) live_[d] = std::max(live_[d], expires);
      }
      std::memmove(buf.data(), buf.data() + whole, have - whole);
      have -= whole;
      if (n == 0) break;  // a torn last record (a power cut mid-write) is dropped
    }
    ::close(in);
  } else if (errno != ENOENT) {
    fail("can't open", path);
  }
  std::lock_guard lock(mutex_);
  // Even when the file was missing, this creates it with just the loaded records and opens fd_,
  // which claim needs.
  rewrite();
}

NonceJournal::~NonceJournal() {
  if (fd_ >= 0) ::close(fd_);
}

bool NonceJournal::claim(const std::string& key, const std::string& nonce, int64_t expires_at_ms,
                         int64_t now_ms) {
  Digest d = digest(key, nonce);
  std::lock_guard lock(mutex_);
  // An expired entry for the same digest is reused with the new expiry rather than refused.
  auto [it, fresh] = live_.try_emplace(d, expires_at_ms);
  if (!fresh) {
    if (it->second > now_ms) return false;
    it->second = expires_at_ms;
  }
  append(d, expires_at_ms);
  // Sweeping costs a pass over everything live, so it waits until as many claims came since
  // the last one as were live after it: amortised constant time per claim.
  if (++claims_since_sweep_ > std::max<uint64_t>(10000, live_after_sweep_)) forget_expired(now_ms);
  return true;
}

size_t NonceJournal::live_records() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void NonceJournal::append(const Digest& d, int64_t expires_at_ms) {
  unsigned char record[kRecordSize];
  std::memcpy(record, d.data(), d.size());
  put_i64(record + 16, expires_at_ms);
  // The answer that follows must not outrun the record, so a failed write is the request's
  // failure, not something to skip.
  if (!write_all(fd_, record, sizeof record)) fail("can't write", path_);
  ++appended_since_rewrite_;
}

void NonceJournal::forget_expired(int64_t now_ms) {
  claims_since_sweep_ = 0;
  for (auto it = live_.begin(); it != live_.end();) {
    // An expiry equal to now counts as gone, matching claim, which refuses only when the expiry is
    // after now.
    it = it->second <= now_ms ? live_.erase(it) : std::next(it);
  }
  live_after_sweep_ = live_.size();
  // Example: with 20000 live records the file is compacted once more than 140000 records were
  // appended since the last rewrite.
  if (appended_since_rewrite_ > 2 * live_.size() + 100000) rewrite();
}

// Writes the live records to a new file and puts it in place of the journal.
void NonceJournal::rewrite() {
  std::string tmp = path_ + ".new";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) fail("can't write", tmp);
  std::vector<unsigned char> buf;
  buf.reserve(live_.size() * kRecordSize);
  for (const auto& [d, expires] : live_) {
    buf.insert(buf.end(), d.begin(), d.end());
    unsigned char e[8];
    put_i64(e, expires);
    buf.insert(buf.end(), e, e + 8);
  }
  // fsync comes before rename so the new file's contents are on disk before it can replace the
  // journal.
  if (!write_all(out, buf.data(), buf.size()) || ::fsync(out) != 0) {
    ::close(out);
    fail("can't write", tmp);
  }
  ::close(out);
  // rename swaps the journal in one step, so a crash leaves either the old file or the new one.
  if (::rename(tmp.c_str(), path_.c_str()) != 0) fail("can't replace", path_);
  if (fd_ >= 0) ::close(fd_);
  // The old descriptor still points at the replaced file, so it is closed and the journal
  // reopened; appends through it would otherwise be lost.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) fail("can't open", path_);
  appended_since_rewrite_ = 0;
}

}  // namespace qb
