// Builds zip archives byte by byte for the package tests, including ones no honest tool
// would make: lying sizes, overlapping entries, links, unsafe names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb::testing {

struct ZipItem {
  std::string name;
  std::string content;
  bool deflate = true;
  // Overrides for hostile archives.
  std::optional<uint32_t> declared_size =
      std::nullopt;  // the uncompressed size written in the headers
  std::optional<uint32_t> crc = std::nullopt;
  uint16_t flags = 0;
  uint16_t method_override = 0xFFFF;  // 0xFFFF: the real method
  bool symlink = false;
};

// A well-formed archive of the items, as a standard tool lays it out.
std::string build_zip(const std::vector<ZipItem>& items);

// One stored file whose directory lists it `copies` times, every entry pointing at the same
// local header: the overlapping layout of the worst zip bombs.
std::string build_overlapping_zip(const std::string& content, int copies);

}  // namespace qb::testing
