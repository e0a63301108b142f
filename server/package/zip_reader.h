// A small reader for the zip archives that carry cartridge packages. It trusts nothing in
// the archive: every offset and size is checked against the bytes, entries may not overlap
// (the trick behind the worst zip bombs), and inflating never writes more than the size the
// directory declared. Only stored and DEFLATE entries, no encryption, no zip64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct ZipEntry {
  std::string name;  // as stored, bytes unchanged
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;  // declared; extraction holds the archive to it
  uint64_t data_offset = 0;
  bool is_directory = false;
  bool is_symlink = false;
};

struct ZipError {
  std::string code;     // "not_a_zip", "bad_zip", "unsupported_zip"
  std::string message;  // a sentence for the person uploading
};

// Reads the central directory and each entry's local header. At most `max_entries`.
// On failure answers nullopt and fills `error`.
std::optional<std::vector<ZipEntry>> read_zip_directory(std::string_view archive,
                                                        size_t max_entries, ZipError& error);

// The entry's bytes, checked against its declared size and CRC-32.
std::optional<std::string> extract_zip_entry(std::string_view archive, const ZipEntry& entry,
                                             ZipError& error);

}  // namespace qb
