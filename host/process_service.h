// The process service: the page may restart the program (it may not end it).
#pragma once

#include <functional>
#include <string>

namespace quillbin {

class ProcessService {
 public:
  // `quit` ends the event loop; the program is started again once the loop has ended.
  explicit ProcessService(std::function<void()> quit) : quit_(std::move(quit)) {}

  void relaunch();
  bool relaunch_requested() const { return relaunch_; }

 private:
  std::function<void()> quit_;
  bool relaunch_ = false;
};

// Replaces this process with a fresh start of the program file, without arguments (the links
// it was started with have been handled). Returns only when that fails, with `error` set.
void start_program_again(std::string* error);

}  // namespace quillbin
