// Stopping the storage workers: the work under way finishes, so no handler outlives the
// service's stop, and work still waiting is never run (storage that hangs can't hold the stop
// for a whole queue of requests whose clients are gone).
#include "net/storage_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gate.h"

namespace qb {
namespace {

TEST(StorageWorkers, StopLetsTheWorkUnderWayFinishAndDropsWhatWaits) {
  StorageWorkers workers(1);
  testing::Gate gate;
  testing::GateOpener opener(gate);
  std::atomic<bool> finished{false}, waiting_ran{false}, strand_ran{false};
  workers.post([&] {
    gate.pass();
    finished = true;
  });
  gate.wait_held(1, "the first work to start");
  workers.post([&] { waiting_ran = true; });
  workers.post(workers.make_strand(), [&] { strand_ran = true; });

  std::thread stopper([&] { workers.stop(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!workers.stopping() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(workers.stopping()) << "stop never began";
  gate.open();
  stopper.join();

  EXPECT_TRUE(finished) << "stop returned while work was under way";
  EXPECT_FALSE(waiting_ran);
  EXPECT_FALSE(strand_ran);
}

}  // namespace
}  // namespace qb
