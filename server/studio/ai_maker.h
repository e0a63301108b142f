// The service's own AI as a maker of drafts: worker threads take edits queued for "ai", send
// the cartridge's files and the request to the configured chat-completions endpoint, and turn
// a good answer into a draft, or fail the edit with a sentence saying why. Runs only when the
// operator configured an endpoint.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "config.h"
#include "storage/cartridge_store.h"
#include "storage/edit_store.h"

namespace qb {

class AiMaker {
 public:
  // Starts config.ai_workers threads when config.ai_endpoint is set; none otherwise.
  AiMaker(const Config& config, CartridgeStore& cartridges, EditStore& edits);
  ~AiMaker();  // ends the calls under way and waits for the workers
  AiMaker(const AiMaker&) = delete;
  AiMaker& operator=(const AiMaker&) = delete;

  // A new edit is queued: a waiting worker looks now instead of at its next round.
  void wake();

 private:
  void run();
  void make(const Edit& edit);

  const Config& config_;
  CartridgeStore& cartridges_;
  EditStore& edits_;
  std::string api_key_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  // Set when stopping: a call under way ends at once, and its edit is asked again next start.
  std::atomic<bool> cancel_calls_{false};
  unsigned wakes_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace qb
