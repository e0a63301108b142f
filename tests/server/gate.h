// Holds every thread that passes it until the test opens it, and tells the test how many are
// held: a stand-in for storage that hangs, released when the test has seen what it wanted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qb::testing {

class Gate {
 public:
  // Blocks until open() (at once once it was opened).
  void pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Fails the test when fewer than `count` threads reached the gate within 10 s.
  void wait_held(int count, const char* what) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= count; }))
        << "timed out waiting for " << what;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool open_ = false;
};

// Opens the gate when the test ends, however it ends, so nothing it holds outlives the test.
class GateOpener {
 public:
  explicit GateOpener(Gate& gate) : gate_(gate) {}
  ~GateOpener() { gate_.open(); }

 private:
  Gate& gate_;
};

}  // namespace qb::testing
