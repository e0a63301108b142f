// A private temp folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace qb::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qb::testing
