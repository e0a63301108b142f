// One page asset compiled into the program.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quillbin {

struct Asset {
  std::string_view path;          // from the web root, with a leading "/"
  std::string_view content_type;  // the standard type of the path's extension
  const unsigned char* data;      // Brotli-compressed bytes
  std::size_t size;               // compressed length
  std::size_t raw_size;           // length once decompressed
};

// A table is sorted by path so lookups can bisect it.
using AssetTable = std::span<const Asset>;

// The page assets taken from web/ when the program was built (generated source).
AssetTable page_assets();

}  // namespace quillbin
