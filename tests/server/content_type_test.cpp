// The type the service serves a file with, by its name: the desktop program serves its own
// page assets otherwise (tests/host/asset_table_test.cc), and neither may drift into the other.
#include <gtest/gtest.h>

#include "common/content_type.h"

namespace {

using quillbin::common::content_type_for;

TEST(ContentType, ByTheNamesLastExtensionInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"PAGE.HTM", "text/html; charset=utf-8"},
      {"app/main.mjs", "text/javascript; charset=utf-8"},
      {"style.Css", "text/css; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"data.json", "application/json"},
      {"icon.svg", "image/svg+xml"},
      {"fonts/a.woff2", "font/woff2"},
      {"archive.tar.zip", "application/zip"},
      {"data.json.bak", "application/octet-stream"},
      {"folder.html/readme", "application/octet-stream"},  // the folder's dot doesn't count
      {"Makefile", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
