/*
 * Reads a zip held whole in memory. find_end_of_directory locates the end record, and
 * read_zip_directory walks the central directory into ZipEntry values, confirming each one against
 * its local header and the archive's bounds. extract_zip_entry then turns one such entry back into
 * bytes, relying on the offsets and sizes that the directory pass already checked against the same
 * archive. Failures fill a ZipError through fail and answer nullopt.
 */
#include "package/zip_reader.h"

#include <zlib.h>

#include <algorithm>

namespace qb {
namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;

// Little-endian readers with no bounds check; each caller must already know that 2 (or 4) bytes
// exist at that position.
uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t u32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(u16(b, at)) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

bool fail(ZipError& error, std::string code, std::string message) {
  error = ZipError{std::move(code), std::move(message)};
  return false;
}

// The end record is 22 bytes plus a comment whose 16-bit length sits at offset 20, so it starts at
// most 22 + 65535 bytes before the end. The scan runs backward from size - 22 down to that lowest
// start; for a 100-byte archive it tries offsets 78 down to 0.
std::optional<size_t> find_end_of_directory(std::string_view a) {
  if (a.size() < 22) return std::nullopt;
  size_t lowest = a.size() > 22 + 65535 ? a.size() - 22 - 65535 : 0;
  for (size_t at = a.size() - 22 + 1; at-- > lowest;) {
    // The record must end exactly where its comment says, or it is a chance match.
    if (u32(a, at) == kEndOfDirectory && at + 22 + u16(a, at + 20) == a.size()) return at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<ZipEntry>> read_zip_directory(std::string_view a, size_t max_entries,
                                                        ZipError& error) {
  auto end = find_end_of_directory(a);
  if (!end) {
    fail(error, "not_a_zip", "The upload isn't a zip archive.");
    return std::nullopt;
  }
  size_t e = *end;
  uint16_t disk = u16(a, e + 4), directory_disk = u16(a, e + 6);
  uint16_t count_here = u16(a, e + 8), count = u16(a, e + 10);
  uint32_t dir_size = u32(a, e + 12), dir_offset = u32(a, e + 16);
  // The reader treats these all-ones values as the zip64 markers.
  if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
    fail(error, "unsupported_zip", "Zip64 archives aren't accepted; a package is small.");
    return std::nullopt;
  }
  if (disk != 0 || directory_disk != 0 || count_here != count) {
    fail(error, "unsupported_zip", "Archives split over several files aren't accepted.");
    return std::nullopt;
  }
  if (count > max_entries) {
    fail(error, "too_many_files",
         "The package has more than " + std::to_string(max_entries) + " files.");
    return std::nullopt;
  }
  // The directory must fit before the end record, and the sum is taken in 64 bits so that a large
  // offset can't wrap.
  if (uint64_t(dir_offset) + dir_size > e) {
    fail(error, "bad_zip", "The zip archive is damaged: its directory lies outside the file.");
    return std::nullopt;
  }

  std::vector<ZipEntry> entries;
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // [local header, end of data)
  size_t at = dir_offset;
  const size_t dir_end = size_t(dir_offset) + dir_size;
  for (uint16_t i = 0; i < count; ++i) {
    // 46 bytes is the fixed part of a directory entry; the name, extra field and comment that
    // follow it are bounded against dir_end below.
    if (at + 46 > dir_end || u32(a, at) != kDirectoryEntry) {
      fail(error, "bad_zip", "The zip archive is damaged: a directory entry is broken.");
      return std::nullopt;
    }
    ZipEntry entry;
    uint16_t made_by = u16(a, at + 4);
    entry.flags = u16(a, at + 8);
    entry.method = u16(a, at + 10);
    entry.crc32 = u32(a, at + 16);
    entry.compressed_size = u32(a, at + 20);
    entry.uncompressed_size = u32(a, at + 24);
    uint16_t name_len = u16(a, at + 28), extra_len = u16(a, at + 30), comment_len = u16(a, at + 32);
    uint32_t external = u32(a, at + 38);
    uint32_t local = u32(a, at + 42);
    if (at + 46 + name_len + extra_len + comment_len > dir_end) {
      fail(error, "bad_zip", "The zip archive is damaged: a directory entry runs past its end.");
      return std::nullopt;
    }
    entry.name = std::string(a.substr(at + 46, name_len));
    at += 46 + name_len + extra_len + comment_len;

    if (entry.compressed_size == 0xFFFFFFFF || entry.uncompressed_size == 0xFFFFFFFF ||
        local == 0xFFFFFFFF) {
      fail(error, "unsupported_zip", "Zip64 archives aren't accepted; a package is small.");
      return std::nullopt;
    }
    if (entry.flags & 0x0041) {  // encrypted, or strong encryption
      fail(error, "unsupported_zip", "Encrypted zip archives aren't accepted.");
      return std::nullopt;
    }
    if (entry.method != 0 && entry.method != 8) {
      fail(error, "unsupported_zip",
           "Only stored and DEFLATE-compressed files are accepted in a package.");
      return std::nullopt;
    }
    entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
    // Unix file types travel in the high half of the external attributes.
    entry.is_symlink = (made_by >> 8) == 3 && ((external >> 16) & 0170000) == 0120000;

    // A local header must lie wholly before the central directory, which also keeps the reads at
    // local + 26 and local + 28 inside the archive.
    if (uint64_t(local) + 30 > dir_offset || u32(a, local) != kLocalHeader) {
      fail(error, "bad_zip", "The zip archive is damaged: a file header is missing.");
      return std::nullopt;
    }
    uint16_t local_name_len = u16(a, local + 26), local_extra_len = u16(a, local + 28);
    // The data starts after the local header's own name and extra fields, whose lengths may differ
    // from those in the directory.
    entry.data_offset = uint64_t(local) + 30 + local_name_len + local_extra_len;
    // Comparing the local name with the directory name ties the two headers to each other; the
    // substring is clipped to the bytes that remain.
    if (a.substr(local + 30, std::min<size_t>(local_name_len, a.size() - local - 30)) !=
        entry.name) {
      fail(error, "bad_zip", "The zip archive is damaged: a file's names disagree.");
      return std::nullopt;
    }
    uint64_t data_end = entry.data_offset + entry.compressed_size;
    if (data_end > dir_offset) {
      fail(error, "bad_zip", "The zip archive is damaged: a file runs past its end.");
      return std::nullopt;
    }
    if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size) {
      fail(error, "bad_zip", "The zip archive is damaged: a stored file's sizes disagree.");
      return std::nullopt;
    }
    spans.emplace_back(local, data_end);
    entries.push_back(std::move(entry));
  }
  // Once sorted by start, neighbouring spans must not overlap. Spans [0,100) and [100,200) pass,
  // while [0,100) and [50,150) are refused because two entries would share compressed bytes.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) {
      fail(error, "bad_zip", "The zip archive's files overlap each other, as zip bombs do.");
      return std::nullopt;
    }
  }
  return entries;
}

std::optional<std::string> extract_zip_entry(std::string_view a, const ZipEntry& entry,
                                             ZipError& error) {
  std::string_view data = a.substr(entry.data_offset, entry.compressed_size);
  std::string out;
  if (entry.method == 0) {
    out = std::string(data);
  } else {
    // The output is sized to the declared size, so inflate never writes more than that into it.
    out.resize(entry.uncompressed_size);
    z_stream z{};
    // A negative window size asks zlib for raw DEFLATE with no zlib header, the form a zip stores.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      fail(error, "bad_zip", "The zip archive couldn't be unpacked.");
      return std::nullopt;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    // One spare byte: if the stream fills it, it holds more than it declared.
    std::string spare(1, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    // Z_BUF_ERROR with no room left means the declared size was reached before the stream ended. A
    // second inflate into the spare byte either finishes without output or fills the byte, and a
    // filled byte marks a stream longer than declared.
    if (rc == Z_BUF_ERROR && z.avail_out == 0) {
      z.next_out = reinterpret_cast<Bytef*>(spare.data());
      z.avail_out = 1;
      rc = inflate(&z, Z_FINISH);
      if (z.avail_out == 0) rc = Z_DATA_ERROR;
    }
    uLong produced = z.total_out;
    inflateEnd(&z);
    // Requiring both the stream's end and the exact byte count refuses streams that stop short as
    // well as those that run long.
    if (rc != Z_STREAM_END || produced != entry.uncompressed_size) {
      fail(error, "bad_zip",
           "The zip archive is damaged: " + entry.name + " doesn't unpack to its stated size.");
      return std::nullopt;
    }
  }
  uLong crc =
      ::crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  if (crc != entry.crc32) {
    fail(error, "bad_zip", "The zip archive is damaged: " + entry.name + " fails its checksum.");
    return std::nullopt;
  }
  return out;
}

}  // namespace qb
