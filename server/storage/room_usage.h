// What one room holds, as a batch of writes is stored: read once per room and batch and then
// kept up to date write by write, so a busy room's values aren't summed again for every write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/records.h"

namespace qb {

struct RoomUsage {
  int64_t items = 0;  // keys with a value
  int64_t bytes = 0;  // of those values

  // Whether `value` written over `last` (the key's value now, if any) stays within `capacity`.
  bool fits(const std::optional<std::string>& last, const std::string& value,
            const RoomCapacity& capacity) const {
    const int64_t after_items = items - (last ? 1 : 0) + 1;
    const int64_t after_bytes = bytes - size_of(last) + static_cast<int64_t>(value.size());
    return after_items <= static_cast<int64_t>(capacity.max_items) &&
           after_bytes <= static_cast<int64_t>(capacity.max_bytes);
  }

  // Counts the key's new value (nullopt: removed) in place of `last`.
  void replace(const std::optional<std::string>& last, const std::optional<std::string>& value) {
    items += (value ? 1 : 0) - (last ? 1 : 0);
    bytes += size_of(value) - size_of(last);
  }

 private:
  static int64_t size_of(const std::optional<std::string>& v) {
    return v ? static_cast<int64_t>(v->size()) : 0;
  }
};

}  // namespace qb
