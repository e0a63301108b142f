/*
 * Keeps per-address-group connection counts under a mutex, erasing a group once it reaches zero,
 * and reserves body bytes against a fixed total without a lock.
 */
#include "net/shared_limits.h"

#include "util/address_group.h"

namespace qb {

bool AddressShares::acquire(const std::string& address) {
  std::lock_guard lock(mutex_);
  size_t& open = open_[address_group(address)];
  if (open >= per_address_) return false;
  ++open;
  return true;
}

void AddressShares::release(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(address_group(address));
  if (it == open_.end()) return;
  if (--it->second == 0) open_.erase(it);
}

bool ByteBudget::reserve(size_t bytes) {
  size_t used = used_.load();
  do {
    // Compared as total minus bytes so the sum can't overflow; a failed exchange reloads used and
    // checks again.
    if (bytes > total_ || used > total_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

}  // namespace qb
