// The devices that signed requests lately, kept in memory so that a request learns who sent
// it without reading storage. What a device may do changes only where AuthorityEnds announces
// it (the device removed or moved to another person, its person erased): the entries concerned
// go as the announcement is made, and a lookup in storage that began before an announcement
// isn't kept, so no request after an end is answered from what held before it.
//
// Only a lone instance keeps devices (`capacity` > 0): another instance's announcements arrive
// over the bus a moment after that instance answered, and a removed device must not get a
// request in during that moment. With `capacity` 0 every lookup reads storage. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "cluster/authority_ends.h"
#include "storage/person_store.h"

namespace qb {

class KnownDevices {
 public:
  // Listens to `authority`, which must outlive this.
  KnownDevices(PersonStore& persons, AuthorityEnds& authority, size_t capacity);
  KnownDevices(const KnownDevices&) = delete;
  KnownDevices& operator=(const KnownDevices&) = delete;

  // The device of `key` as storage holds it; nullopt for a key never seen.
  std::optional<Device> find(const std::string& key);
  // Storage now holds `at` as the device's last-seen time.
  void seen(const std::string& key, int64_t at);

 private:
  void forget(const AuthorityEnd& end);

  PersonStore& persons_;
  const size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, Device> devices_;  // by key
  uint64_t ends_ = 0;                                // device and person ends announced so far
};

}  // namespace qb
