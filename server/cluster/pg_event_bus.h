// The bus between instances that share one PostgreSQL database, on its LISTEN/NOTIFY: nothing
// else to run. Each instance holds two connections of its own (outside the storage pool): one
// LISTENs on one channel, the other sends this instance's messages, queued by publish() and
// sent in batches, each batch one transaction of NOTIFYs (delivered in order, once it commits).
// Apart, receiving never waits behind sending, and the sender's backend isn't one more
// listener that PostgreSQL hands every message to. A message carrying this instance's own id
// is skipped.
//
// Nothing is sent before the listening connection is made, so an instance heard from listens:
// one heard for the first time is told who is present here (whichever of two instances
// starting together missed the other's first message). Liveness: every instance beats every
// kBeatMs; one not heard for kSilentMs, or that said
// goodbye, is reported `gone`, so members connected through an instance killed with -9 don't
// stay present. A connection that breaks is made again (with a growing pause). When it was the
// listening one, this instance may have missed messages: its subscribers resync and the others
// are asked to say again who is present. When it was the sending one, or the queue overflowed
// (the database too slow to take the messages), the others may have missed this instance's
// messages: they are asked to resync.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cluster/event_bus.h"

namespace qb {

class PgEventBus : public EventBus {
 public:
  static constexpr int64_t kBeatMs = 2000;
  static constexpr int64_t kSilentMs = 8000;
  static constexpr size_t kMaxQueued = 20000;  // messages waiting to be sent

  // `url`: the database's address (postgres://…). Nothing connects before start().
  explicit PgEventBus(std::string url);
  ~PgEventBus() override;

  void subscribe(const std::string& topic, Subscriber subscriber) override;
  void start() override;
  void stop() override;
  bool publish(const nlohmann::json& message) override;
  bool reaches_others() const override { return true; }

  const std::string& instance_id() const { return id_; }

 private:
  using Clock = std::chrono::steady_clock;

  void listen_loop();
  void send_loop();
  // A new connection (LISTENing when `listen`), or nullptr after logging why not.
  PGconn* open_connection(bool listen);
  // Sends what is queued on `conn`; false when the connection failed.
  bool flush(PGconn* conn);
  // Queues a message of the bus's own (join, beat), first when `urgent`.
  void queue_own(nlohmann::json message, bool urgent);
  void receive(const std::string& text);
  void forget_silent(Clock::time_point now);
  bool listening_now();
  // The listening thread's pause: until woken by stop() or `timeout` passed.
  void sleep_for(std::chrono::milliseconds timeout);
  template <typename F>
  void each_subscriber(F&& call);

  const std::string url_;
  const std::string id_;
  std::map<std::string, Subscriber> subscribers_;  // by topic; fixed once started

  std::mutex mutex_;                // guards the members up to wake_fd_
  std::condition_variable queued_;  // something to send, or stopping
  std::deque<std::string> queue_;
  uint64_t sequence_ = 0;  // numbers messages, so equal ones in one batch stay distinct
  bool overflowed_ = false;
  bool stopping_ = false;
  bool listening_ = false;  // the listening connection was made once: sending may start
  int wake_fd_ = -1;        // an eventfd that breaks the listening thread's poll

  std::unordered_map<std::string, Clock::time_point> heard_;  // the listening thread's
  std::thread listener_;
  std::thread sender_;
};

}  // namespace qb
