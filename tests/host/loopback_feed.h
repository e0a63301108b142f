// A real HTTP server on loopback for the updater's tests: answers each path with what the test
// put there. It runs its own loop on its own thread, so the updater's blocking calls can reach it.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GMainLoop GMainLoop;

namespace quillbin::testing {

class LoopbackFeed {
 public:
  LoopbackFeed();
  ~LoopbackFeed();

  // "http://127.0.0.1:PORT"
  const std::string& base() const { return base_; }
  // Answers GET `path` with `status` and `body` from now on; any other path is a 404.
  void put(const std::string& path, unsigned status, std::string body);
  // How many requests reached `path`.
  int hits(const std::string& path);

 private:
  struct Reply {
    unsigned status;
    std::string body;
  };
  void serve();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  std::string base_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace quillbin::testing
