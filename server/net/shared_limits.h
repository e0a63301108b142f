// Limits shared by all connections: each client address's share of the connections, and the
// bytes of request and response bodies held in memory at once. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qb {

// Counts per address group (util/address_group.h): one IPv4 address, one IPv6 /64, as every
// other per-address limit does.
class AddressShares {
 public:
  explicit AddressShares(size_t per_address) : per_address_(per_address) {}
  // False when the address already holds its share; otherwise counts one more.
  bool acquire(const std::string& address);
  void release(const std::string& address);

 private:
  size_t per_address_;
  std::mutex mutex_;
  std::unordered_map<std::string, size_t> open_;
};

class ByteBudget {
 public:
  explicit ByteBudget(size_t total) : total_(total) {}
  // False, reserving nothing, when the bytes would pass the budget.
  bool reserve(size_t bytes);
  void release(size_t bytes) { used_ -= bytes; }
  size_t used() const { return used_; }

 private:
  size_t total_;
  std::atomic<size_t> used_{0};
};

}  // namespace qb
