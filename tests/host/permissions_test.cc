// The permission set: only asset-scheme pages, and only the granted operations.
#include <gtest/gtest.h>

#include "permissions.h"

namespace {

using namespace quillbin;

TEST(Permissions, OnlyAssetSchemePagesReachNativeServices) {
  struct Case {
    const char* uri;
    bool granted;
  } cases[] = {
      {"quillbin-app://localhost/index.html", true},
      {"quillbin-app://localhost/cartridges/notes/index.html?x#y", true},
      {"quillbin-app://localhost", true},
      {"quillbin-app://localhost.evil/index.html", false},
      {"quillbin-app://evil/index.html", false},
      {"quillbin-app://localhost:1/index.html", false},
      {"quillbin-app://me@localhost/index.html", false},
      {"quillbin://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"http://127.0.0.1:8790/app/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_asset_page(c.uri), c.granted) << c.uri;
}

TEST(Permissions, WindowChangesAndExitAreNotGranted) {
  for (const char* op : {"notification.send", "opener.open_url", "links.get_current",
                         "links.listen", "process.relaunch", "files.save_text"}) {
    EXPECT_TRUE(is_granted(op)) << op;
  }
  for (const char* op :
       {"window.set_background_color", "window.set_size", "process.exit", "links.register", ""}) {
    EXPECT_FALSE(is_granted(op)) << op;
  }
  EXPECT_EQ(not_allowed("window.set_background_color"), "window.set_background_color not allowed");
}

}  // namespace
