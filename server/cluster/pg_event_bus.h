// The bus between instances that share one PostgreSQL database, on its LISTEN/NOTIFY: nothing
// else to run. Each instance holds one connection of its own (outside the storage pool), which
// LISTENs on one channel and also sends this instance's messages, queued by publish() and sent
// by the bus's thread in batches, each batch one transaction of NOTIFYs (delivered in order,
// once it commits). A notification from this connection's own backend is this instance's own
// and is skipped.
//
// Liveness: every instance beats every kBeatMs; one not heard for kSilentMs, or that said
// goodbye, is reported `gone`, so members connected through an instance killed with -9 don't
// stay present. When the connection breaks, the thread connects again (with a growing pause)
// and, as messages may have been lost both ways, resyncs its own subscribers and asks every
// other instance to resync too. A queue that overflows (the database too slow to take the
// messages) drops the message and likewise makes the others resync.
#pragma once

#include <libpq-fe.h>

#include <chrono>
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
  void publish(nlohmann::json message) override;

  const std::string& instance_id() const { return id_; }

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  bool connect();
  void disconnect();
  // Sends what is queued; false when the connection failed.
  bool flush();
  // Hands the notifications that arrived to the subscribers.
  void take_notifications();
  void receive(const std::string& text);
  void forget_silent(Clock::time_point now);
  // Waits until woken (publish, stop) or `timeout` passed.
  void sleep_for(std::chrono::milliseconds timeout);
  template <typename F>
  void each_subscriber(F&& call);

  const std::string url_;
  const std::string id_;
  std::map<std::string, Subscriber> subscribers_;  // by topic; fixed once started

  std::mutex mutex_;  // guards the members up to thread_
  std::deque<std::string> queue_;
  uint64_t sequence_ = 0;  // numbers messages, so equal ones in one batch stay distinct
  bool overflowed_ = false;
  bool stopping_ = false;
  int wake_fd_ = -1;  // an eventfd that breaks the thread's poll on the connection

  // The thread's own.
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, Clock::time_point> heard_;  // other instances, last heard
  std::thread thread_;
};

}  // namespace qb
