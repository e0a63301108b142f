/*
 * Assembles zip archives byte by byte with little-endian fields. build_zip writes each item's
 * local header and data and records the offset and fields of each one. From those records it
 * writes the central directory, then the end record, which gives the directory's offset and size.
 * build_overlapping_zip takes build_zip's single stored entry, cuts its directory off, and writes
 * a directory that lists that entry many times at offset 0. Each item's fields can be overridden,
 * so a test can make headers that disagree with their data.
 */
#include "zip_builder.h"

#include <zlib.h>

namespace qb::testing {
namespace {

// Writes the low 16 bits of v with the least significant byte first; for example, 0x0201 becomes
// the bytes 01 02.
void put16(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char((v >> 8) & 0xff));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string raw_deflate(const std::string& in) {
  z_stream z{};
  // A negative window size makes zlib produce raw deflate with no zlib header or trailer, which is
  // the form zip method 8 holds.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer so that one Z_FINISH call completes the stream; the buffer is
  // then trimmed to total_out.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Written {
  uint32_t offset, crc, compressed, declared;
  uint16_t method, flags;
  std::string name;
  bool symlink;
};

void central_entry(std::string& dir, const Written& w) {
  put32(dir, 0x02014b50);
  // The high byte 3 marks the entry as made on Unix, so readers use the mode in the external
  // attributes written below.
  put16(dir, w.symlink ? (3 << 8) | 20 : 20);  // made by: Unix when it carries a mode
  put16(dir, 20);
  put16(dir, w.flags);
  put16(dir, w.method);
  put32(dir, 0);  // time, date
  put32(dir, w.crc);
  put32(dir, w.compressed);
  put32(dir, w.declared);
  put16(dir, static_cast<uint32_t>(w.name.size()));
  put16(dir, 0);
  put16(dir, 0);
  put16(dir, 0);
  put16(dir, 0);
  // The high 16 bits hold the Unix mode: octal 0120777 is a symlink with every permission bit set.
  put32(dir, w.symlink ? (0120777u << 16) : 0);
  put32(dir, w.offset);
  dir += w.name;
}

void end_record(std::string& out, size_t count, size_t dir_offset, size_t dir_size) {
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(count));
  put16(out, static_cast<uint32_t>(count));
  put32(out, static_cast<uint32_t>(dir_size));
  put32(out, static_cast<uint32_t>(dir_offset));
  put16(out, 0);
}

}  // namespace

std::string build_zip(const std::vector<ZipItem>& items) {
  std::string out;
  std::vector<Written> written;
  for (const auto& item : items) {
    std::string data = item.deflate ? raw_deflate(item.content) : item.content;
    Written w;
    w.offset = static_cast<uint32_t>(out.size());
    // When there is no override, the CRC and the declared size come from the uncompressed content,
    // as a real archive's would.
    w.crc = item.crc.value_or(
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.content.data()),
                                    static_cast<uInt>(item.content.size()))));
    w.compressed = static_cast<uint32_t>(data.size());
    w.declared = item.declared_size.value_or(static_cast<uint32_t>(item.content.size()));
    // The value 0xFFFF means no override, so the method follows deflate: 8 when deflating,
    // otherwise 0 (stored).
    w.method = item.method_override != 0xFFFF ? item.method_override : (item.deflate ? 8 : 0);
    w.flags = item.flags;
    w.name = item.name;
    w.symlink = item.symlink;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, w.flags);
    put16(out, w.method);
    put32(out, 0);
    put32(out, w.crc);
    put32(out, w.compressed);
    put32(out, w.declared);
    put16(out, static_cast<uint32_t>(w.name.size()));
    put16(out, 0);
    out += w.name;
    out += data;
    written.push_back(w);
  }
  size_t dir_offset = out.size();
  std::string dir;
  for (const auto& w : written) central_entry(dir, w);
  out += dir;
  end_record(out, written.size(), dir_offset, dir.size());
  return out;
}

std::string build_overlapping_zip(const std::string& content, int copies) {
  std::string out = build_zip({{"index.html", content, false}});
  // Keep the one local header and file; rewrite the directory with many entries for it.
  size_t local_end = 30 + 10 + content.size();
  out.resize(local_end);
  std::string dir;
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  for (int i = 0; i < copies; ++i) {
    Written w{0,
              crc,
              static_cast<uint32_t>(content.size()),
              static_cast<uint32_t>(content.size()),
              0,
              0,
              "index.html",
              false};
    central_entry(dir, w);
  }
  out += dir;
  // The directory starts right after the one file's data, and every entry in it points back to
  // offset 0.
  end_record(out, copies, local_end, dir.size());
  return out;
}

}  // namespace qb::testing
