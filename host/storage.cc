/*
 * Creates the two per-user storage folders, forces them to owner-only access, and returns their
 * paths only when both pass.
 */
#include "storage.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillbin {

namespace {

constexpr mode_t kPrivate = 0700;

bool make_private_folder(const std::string& path, std::string* error) {
  if (g_mkdir_with_parents(path.c_str(), kPrivate) != 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // An existing folder may have been made with looser rights; tighten it, and refuse one
  // that belongs to someone else.
  struct stat info {};
  // lstat does not follow links, so a symlink at the path fails the folder test and is refused.
  if (g_lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = path + " is not a folder";
    return false;
  }
  if (info.st_uid != geteuid()) {
    *error = path + " belongs to another user";
    return false;
  }
  // All permission bits, including setuid, setgid and sticky, must equal 0700; chmod runs only
  // when they differ.
  if ((info.st_mode & 07777) != kPrivate && g_chmod(path.c_str(), kPrivate) != 0) {
    *error = "cannot make " + path + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::optional<StorageFolders> prepare_storage(std::string* error) {
  g_autofree char* data = g_build_filename(g_get_user_data_dir(), "quillbin", nullptr);
  g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), "quillbin", nullptr);
  StorageFolders folders{data, cache};
  // The cache folder is tried only after the data folder succeeded, and error holds the first
  // failure.
  if (!make_private_folder(folders.data, error) || !make_private_folder(folders.cache, error))
    return std::nullopt;
  return folders;
}

}  // namespace quillbin
