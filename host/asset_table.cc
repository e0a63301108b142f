/*
 * Finds compiled page assets by path and restores their bytes. find_asset bisects the path-sorted
 * table, resolve_asset tries a fixed series of candidate paths that ends at the shell page, and
 * decompress_asset inflates Brotli data into a buffer of the recorded size.
 */
#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace quillbin {

const Asset* find_asset(AssetTable table, std::string_view path) {
  // Relies on the table being sorted by path. lower_bound gives the first entry not less than
  // `path`, hence the equality check: looking up "/b" in {"/a", "/c"} lands on "/c" and returns
  // nullptr.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

const Asset* resolve_asset(AssetTable table, std::string_view path) {
  // An empty path counts as "/". The candidates are then "/", "/.html", "/index.html", and finally
  // the shell page.
  std::string wanted = path.empty() ? std::string("/") : std::string(path);
  if (const Asset* exact = find_asset(table, wanted)) return exact;
  if (const Asset* page = find_asset(table, wanted + ".html")) return page;
  // "/dir/" names the folder itself, so its index is "/dir/index.html", not "/dir//index.html".
  std::string index = wanted.ends_with('/') ? wanted + "index.html" : wanted + "/index.html";
  if (const Asset* folder = find_asset(table, index)) return folder;
  return find_asset(table, "/index.html");
}

std::optional<std::string> decompress_asset(const Asset& asset) {
  // The buffer is exactly raw_size. Output that would be longer fails to decode, and shorter
  // output fails the size check.
  std::string out(asset.raw_size, '\0');
  size_t out_size = out.size();
  auto* dest = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &out_size, dest) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset.raw_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace quillbin
