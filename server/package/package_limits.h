// How much one cartridge package may hold (--package-max-files, --package-max-unpacked-bytes,
// --package-max-ratio), so a small upload can't unpack into something huge.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb {

struct PackageLimits {
  size_t max_files = 300;
  uint64_t max_unpacked_bytes = 25 * 1024 * 1024;
  // A file bigger than `ratio_floor_bytes` may be at most this many times its packed size.
  uint64_t max_ratio = 100;
  uint64_t ratio_floor_bytes = 256 * 1024;
};

}  // namespace qb
