// The web view's data folders end up private to the user, even when they existed before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "storage.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// One test: GLib reads XDG_DATA_HOME and XDG_CACHE_HOME once per process.
TEST(Storage, MakesMissingFoldersAndTightensLooseOnes) {
  fs::path root = fs::temp_directory_path() / ("qb-storage-" + std::to_string(getpid()));
  fs::path data = root / "data", cache = root / "deep/cache";
  fs::create_directories(data / "quillbin");
  chmod((data / "quillbin").c_str(), 0755);  // made earlier by someone less careful
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);

  std::string error;
  auto folders = quillbin::prepare_storage(&error);
  ASSERT_TRUE(folders.has_value()) << error;
  EXPECT_EQ(folders->data, (data / "quillbin").string());
  EXPECT_EQ(folders->cache, (cache / "quillbin").string());
  EXPECT_EQ(mode_of(folders->data), 0700u);
  EXPECT_EQ(mode_of(folders->cache), 0700u);
  fs::remove_all(root);
}

}  // namespace
