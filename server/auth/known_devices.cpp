#include "auth/known_devices.h"

namespace qb {

KnownDevices::KnownDevices(PersonStore& persons, AuthorityEnds& authority, size_t capacity)
    : persons_(persons), capacity_(capacity) {
  if (capacity_ > 0) authority.listen([this](const AuthorityEnd& end) { forget(end); });
}

std::optional<Device> KnownDevices::find(const std::string& key) {
  if (capacity_ == 0) return persons_.find_device(key);
  uint64_t ends_before = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = devices_.find(key); it != devices_.end()) return it->second;
    ends_before = ends_;
  }
  std::optional<Device> device = persons_.find_device(key);
  if (!device) return device;
  std::lock_guard lock(mutex_);
  // An end announced meanwhile may concern what was just read: it is read again next time.
  if (ends_ != ends_before) return device;
  // Full: any one entry makes room; it is read again from storage when it is next needed.
  if (devices_.size() >= capacity_) devices_.erase(devices_.begin());
  devices_.emplace(key, *device);
  return device;
}

void KnownDevices::seen(const std::string& key, int64_t at) {
  std::lock_guard lock(mutex_);
  if (auto it = devices_.find(key); it != devices_.end()) it->second.last_seen_at = at;
}

void KnownDevices::forget(const AuthorityEnd& end) {
  if (end.kind != AuthorityEnd::Kind::kDevice && end.kind != AuthorityEnd::Kind::kPerson) return;
  std::lock_guard lock(mutex_);
  ++ends_;
  if (end.kind == AuthorityEnd::Kind::kDevice) {
    devices_.erase(end.id);
    return;
  }
  // A person's erasure is rare: a pass over the entries costs less than an index kept for it.
  for (auto it = devices_.begin(); it != devices_.end();) {
    it = it->second.person_id == end.id ? devices_.erase(it) : std::next(it);
  }
}

}  // namespace qb
