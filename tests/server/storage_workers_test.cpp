// Stopping the storage workers: the work under way finishes, so no handler outlives the
// service's stop; work still waiting is never run (storage that hangs can't hold the stop for
// a whole queue of requests whose clients are gone), except a socket's end, which lets go.
#include "net/storage_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "gate.h"

namespace qb {
namespace {

TEST(StorageWorkers, StopLetsTheWorkUnderWayFinishAndDropsWhatWaits) {
  Metrics metrics;
  StorageWorkers workers(1, metrics);
  testing::Gate gate;
  testing::GateOpener opener(gate);
  std::atomic<bool> finished{false}, waiting_ran{false}, strand_ran{false}, end_ran{false};
  workers.post([&] {
    gate.pass();
    finished = true;
  });
  gate.wait_held(1, "the first work to start");
  workers.post([&] { waiting_ran = true; });
  auto strand = workers.make_strand();
  workers.post(strand, [&] { strand_ran = true; });
  workers.post_always(strand, [&] { end_ran = true; });
  std::string busy = metrics.render();
  EXPECT_NE(busy.find("quillbin_storage_work_running 1\n"), std::string::npos) << busy;
  EXPECT_NE(busy.find("quillbin_storage_work_waiting 3\n"), std::string::npos) << busy;

  std::thread stopper([&] { workers.stop(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!workers.stopping() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(workers.stopping()) << "stop never began";
  gate.open();
  stopper.join();

  EXPECT_TRUE(finished) << "stop returned while work was under way";
  EXPECT_FALSE(waiting_ran);
  EXPECT_FALSE(strand_ran);
  EXPECT_TRUE(end_ran);
  std::string idle = metrics.render();
  EXPECT_NE(idle.find("quillbin_storage_work_running 0\n"), std::string::npos) << idle;
  EXPECT_NE(idle.find("quillbin_storage_work_waiting 0\n"), std::string::npos) << idle;
}

}  // namespace
}  // namespace qb
