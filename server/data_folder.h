// The data folder: made private on first use, checked writable, and held by one process at a
// time (two services on one folder would each think their replay records complete).
#pragma once

#include <string>

namespace qb {

class DataFolder {
 public:
  // Throws std::runtime_error with a sentence naming the folder and the reason.
  explicit DataFolder(const std::string& path);
  ~DataFolder();
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_fd_ = -1;
};

}  // namespace qb
