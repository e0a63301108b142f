// The threads on which the service answers requests and room frames. An answer may wait on
// storage (a disk sync, or PostgreSQL across the network); on these threads that wait holds
// only one worker, while the network threads go on reading and writing every other socket.
//
// Work waits in order for a free worker; a strand runs its work one piece at a time, in the
// order it was posted. What waits is bounded by the sessions above: each posts one piece at
// a time and posts the next only once the last one ran.
//
// Stopping lets the work that is running finish and drops the work still waiting, unrun (but
// for post_always): its client is going away with the service anyway, and storage that is slow
// must not hold the stop for a whole queue of it. Thread-safe.
#pragma once

#include <utility>  // before Asio under C++20

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "metrics.h"

namespace qb {

class StorageWorkers {
 public:
  using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

  // `metrics` counts the work waiting and running.
  StorageWorkers(unsigned threads, Metrics& metrics) : metrics_(metrics), pool_(threads) {}
  // Stops, unless stop() ran already.
  ~StorageWorkers() { stop(); }
  StorageWorkers(const StorageWorkers&) = delete;
  StorageWorkers& operator=(const StorageWorkers&) = delete;

  // Runs `work` (a callable taking nothing, which must not throw) on the next free worker.
  template <class Work>
  void post(Work work) {
    post_to(pool_.get_executor(), std::move(work), true);
  }
  // Runs `work` on `strand`: after what was posted to it before, never beside it.
  template <class Work>
  void post(const Strand& strand, Work work) {
    post_to(strand, std::move(work), true);
  }
  // Runs `work` on `strand` even when stopping: for work that only lets go of what it holds
  // (a socket's end), which must not be dropped with the rest or nothing would let go of it.
  template <class Work>
  void post_always(const Strand& strand, Work work) {
    post_to(strand, std::move(work), false);
  }
  Strand make_strand() { return boost::asio::make_strand(pool_.get_executor()); }

  // Waits for the work that is running; the work still waiting, and any posted from now on,
  // is dropped. Afterwards no work of this pool runs or holds anything.
  void stop() {
    stopping_ = true;
    // Every waiting piece still runs its wrapper (which skips the work), so each is let go of
    // on a worker now, while what it holds is still alive, and not whenever the pool is gone.
    pool_.join();
  }
  bool stopping() const { return stopping_; }

 private:
  template <class Executor, class Work>
  void post_to(const Executor& executor, Work work, bool droppable) {
    metrics_.work_queued();
    boost::asio::post(executor, [this, work = std::move(work), droppable]() mutable {
      metrics_.work_started();
      if (!droppable || !stopping_) work();
      metrics_.work_done();
    });
  }

  Metrics& metrics_;
  std::atomic<bool> stopping_{false};
  boost::asio::thread_pool pool_;
};

}  // namespace qb
