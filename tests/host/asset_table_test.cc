// The compiled asset table: exact bytes, lookups with their fallbacks, content types.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "asset_table.h"
#include "common/content_type.h"

namespace quillbin {
AssetTable fixture_assets();  // tests/host/fixture_web, built for https://api.example.test
}

namespace {

using namespace quillbin;
namespace fs = std::filesystem;

// Reads the whole file as bytes; a path that can't be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, HoldsTheExactBytesOfEveryFileButHiddenOnes) {
  AssetTable table = fixture_assets();
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(FIXTURE_WEB)) {
    // Table paths are "/" plus the path relative to the fixture root with forward slashes, e.g.
    // "/cartridges/dice/icon.svg".
    std::string path = "/" + fs::relative(item.path(), FIXTURE_WEB).generic_string();
    // env.js is skipped because the table holds a copy written for the build's address rather than
    // the fixture's bytes (see the next test).
    if (!item.is_regular_file() || path == "/env.js") continue;
    const Asset* asset = find_asset(table, path);
    // Files whose names begin with a dot must be absent, and they are not counted.
    if (item.path().filename().string().starts_with('.')) {
      EXPECT_EQ(asset, nullptr) << path;
      continue;
    }
    ++files;
    ASSERT_NE(asset, nullptr) << path;
    // Compression may grow a stored asset by at most 7 bytes: a 100-byte file is stored in at most
    // 107.
    EXPECT_LT(asset->size, asset->raw_size + 8) << path;
    EXPECT_EQ(decompress_asset(*asset), read_file(item.path())) << path;
  }
  // The count proves the table holds nothing but the non-hidden files and env.js, and the sort
  // check shows entries are ordered by path.
  EXPECT_EQ(table.size(), files + 1);  // and env.js
  EXPECT_TRUE(
      std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.path < b.path; }));
}

TEST(AssetTable, EnvJsCarriesTheBuildsServiceAddress) {
  const Asset* env = find_asset(fixture_assets(), "/env.js");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(decompress_asset(*env),
            "// The service's base address this build is made for.\n"
            "export const BUILD_API = 'https://api.example.test';\n");
}

// Resolution tries the exact path, then the path with ".html", then the path with "/index.html",
// and finally the shell page /index.html; "/cartridges/dice/icon" falls through because only
// ".html" is appended, never another extension.
TEST(AssetTable, ResolvesRequestsWithFallbacksEndingAtTheShellPage) {
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/index.html", "/index.html"},
      {"/cartridges/dice/icon.svg", "/cartridges/dice/icon.svg"},
      {"/about", "/about.html"},         // the path followed by ".html"
      {"/guide", "/guide/index.html"},   // the path followed by "/index.html"
      {"/guide/", "/guide/index.html"},  // a folder named with its slash
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/no/such/page", "/index.html"},  // nothing else: the shell page
      {"/cartridges", "/index.html"},
      {"/cartridges/dice/icon", "/index.html"},
      {"/INDEX.HTML", "/index.html"},  // lookups are exact, so only the fallback matches
      {"/about.html/", "/index.html"},
      {"/style.css/", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/.notes", "/index.html"},  // hidden files were never compiled in
  };
  for (const auto& c : cases) {
    // Every request finds an asset because the fixture has /index.html to fall back to.
    const Asset* asset = resolve_asset(fixture_assets(), c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
}

TEST(AssetTable, WithoutAShellPageUnknownPathsFindNothing) {
  const Asset* style = find_asset(fixture_assets(), "/style.css");
  ASSERT_NE(style, nullptr);
  // A one-entry table viewed over the fixture's own style.css entry, built from a pointer and a
  // count.
  AssetTable only_style(style, 1);
  EXPECT_EQ(resolve_asset(only_style, "/style.css"), style);
  // With no /index.html in the table, the final fallback has nothing to return.
  EXPECT_EQ(resolve_asset(only_style, "/index.html"), nullptr);
}

TEST(AssetTable, ServesEachAssetWithItsExtensionsType) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/about.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/env.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/cartridges/index.json", "application/json"},
      {"/cartridges/dice/icon.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
  };
  for (const auto& c : cases) {
    const Asset* asset = find_asset(fixture_assets(), c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
  }
  // Only the last extension counts, so "/data.json.bak" is not JSON, and "/js" has no extension at
  // all; anything unknown is served as octet-stream.
  EXPECT_EQ(common::page_asset_type("/notes.txt"), "application/octet-stream");
  EXPECT_EQ(common::page_asset_type("/data.json.bak"), "application/octet-stream");
  EXPECT_EQ(common::page_asset_type("/js"), "application/octet-stream");
}

TEST(AssetTable, DamagedBytesDecompressToNothing) {
  // Bytes that are no valid compressed stream; the fields in order are path, type, stored bytes,
  // stored size and the expected raw size of 10.
  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  EXPECT_EQ(decompress_asset({"/x.js", "text/javascript", garbage, sizeof garbage, 10}),
            std::nullopt);

  const Asset* style = find_asset(fixture_assets(), "/style.css");
  ASSERT_NE(style, nullptr);
  Asset wrong_length = *style;
  // Decompressed output one byte short of the recorded raw size must be refused, so the length is
  // checked, not only the stream.
  wrong_length.raw_size += 1;
  EXPECT_EQ(decompress_asset(wrong_length), std::nullopt);
  Asset truncated = *style;
  // Dropping the last stored byte must also be refused.
  truncated.size -= 1;
  EXPECT_EQ(decompress_asset(truncated), std::nullopt);
}

}  // namespace
