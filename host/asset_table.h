// Lookups in a compiled page asset table and decompression of what they find.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "asset.h"

namespace quillbin {

// The asset at exactly this path, or nullptr.
const Asset* find_asset(AssetTable table, std::string_view path);

// The asset that answers a request for `path`: the exact path, else the path followed by
// ".html", else the path followed by "/index.html" (a path ending in "/" gets "index.html"),
// else the shell page "/index.html". nullptr only when the table has no shell page either.
const Asset* resolve_asset(AssetTable table, std::string_view path);

// The asset's original bytes; nothing when its stored bytes are damaged.
std::optional<std::string> decompress_asset(const Asset& asset);

}  // namespace quillbin
