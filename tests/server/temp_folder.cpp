/*
 * Makes a folder with a unique name under the system temp directory when constructed, and deletes
 * it with everything in it when destroyed.
 */
#include "temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qb::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qb-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qb::testing
