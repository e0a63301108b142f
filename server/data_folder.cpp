/*
 * Prepares the data folder at construction: creates it with owner-only permissions when absent,
 * requires a directory this process may read, write and enter, then takes an exclusive flock on
 * quillbin.lock inside it. The lock lasts as long as the object, because the destructor closes its
 * descriptor.
 */
#include "data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qb {

DataFolder::DataFolder(const std::string& path) : path_(path) {
  namespace fs = std::filesystem;
  auto unusable = [&](const std::string& why) {
    return std::runtime_error("data folder " + path + " is not usable: " + why);
  };
  std::error_code ec;
  // The 0700 mode is set only on a folder created here; an existing folder keeps its own
  // permissions.
  if (!fs::exists(path, ec)) {
    fs::create_directories(path, ec);
    if (ec) throw unusable(ec.message());
    ::chmod(path.c_str(), 0700);  // it holds everyone's data
  }
  if (!fs::is_directory(path, ec)) throw unusable("it isn't a folder");
  if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0) throw unusable(std::strerror(errno));

  std::string lock_path = path + "/quillbin.lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) throw unusable(std::strerror(errno));
  // LOCK_NB makes a second process fail at once instead of waiting. The descriptor is closed
  // before throwing because no destructor runs for a constructor that throws.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    throw std::runtime_error("data folder " + path + " is in use by another quillbin-server");
  }
}

DataFolder::~DataFolder() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace qb
