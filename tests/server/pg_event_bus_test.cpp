// The bus between instances on a real PostgreSQL database: what one instance publishes reaches
// the others whole and in order, never its sender; equal messages aren't merged into one
// (PostgreSQL drops repeated payloads within one transaction); a message too big for a
// notification is dropped alone instead of failing the batch it would have been sent in; and
// instances learn when another joins or stops.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cluster/pg_event_bus.h"
#include "pg_test_cluster.h"

namespace qb {
namespace {

using nlohmann::json;

// What one bus's subscriber heard, with waits bounded by a deadline that names what they wait for.
class Inbox {
 public:
  EventBus::Subscriber subscriber() {
    return {[this](const json& m) { add(messages_, m.value("v", -1)); },
            [this] { add(announced_, 1); }, nullptr,
            [this](const std::string& instance) { add_gone(instance); }};
  }
  std::vector<int> messages() { return copy(messages_); }
  size_t announced() { return copy(announced_).size(); }
  std::vector<std::string> gone() {
    std::lock_guard lock(mutex_);
    return gone_;
  }
  // Waits until `done` holds; fails the test saying `what` when it doesn't in time.
  template <typename F>
  void wait(F done, const std::string& what) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(15), [&] { return done(); })) {
      ADD_FAILURE() << "timed out waiting for " << what;
    }
  }
  // Unlocked views for wait()'s condition.
  size_t count() const { return messages_.size(); }
  size_t announce_count() const { return announced_.size(); }
  size_t gone_count() const { return gone_.size(); }

 private:
  void add(std::vector<int>& into, int v) {
    {
      std::lock_guard lock(mutex_);
      into.push_back(v);
    }
    changed_.notify_all();
  }
  void add_gone(const std::string& instance) {
    {
      std::lock_guard lock(mutex_);
      gone_.push_back(instance);
    }
    changed_.notify_all();
  }
  std::vector<int> copy(const std::vector<int>& v) {
    std::lock_guard lock(mutex_);
    return v;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> messages_, announced_;
  std::vector<std::string> gone_;
};

class PgEventBusTest : public ::testing::Test {
 protected:
  // A bus on the test database with `inbox` subscribed to topic "x", started.
  std::unique_ptr<PgEventBus> bus(Inbox& inbox) {
    auto b = std::make_unique<PgEventBus>(db_.url());
    b->subscribe("x", inbox.subscriber());
    b->start();
    return b;
  }
  testing::PgTestDatabase db_;
};

TEST_F(PgEventBusTest, MessagesReachTheOthersWholeAndInOrderNeverTheSender) {
  Inbox a_heard, b_heard;
  auto a = bus(a_heard);
  auto b = bus(b_heard);
  // b listens once it has joined; what was sent before nobody heard.
  a_heard.wait([&] { return a_heard.announce_count() >= 1; }, "b joining");
  // Queued at once, so they go out in one transaction; the repeats must all arrive, and the
  // one too big for a notification must not take the others down with it.
  for (int v : {1, 1, 1}) a->publish({{"t", "x"}, {"v", v}});
  a->publish({{"t", "x"}, {"v", 99}, {"pad", std::string(kMaxBusMessageBytes, 'p')}});
  a->publish({{"t", "x"}, {"v", 2}});
  a->publish({{"t", "other"}, {"v", 3}});  // no subscriber for it: ignored
  b_heard.wait([&] { return b_heard.count() >= 4; }, "b hearing a's four messages");
  EXPECT_EQ(b_heard.messages(), (std::vector<int>{1, 1, 1, 2}));

  // Sent after a's were delivered, so a has had its own by the time it hears this.
  b->publish({{"t", "x"}, {"v", 7}});
  a_heard.wait([&] { return a_heard.count() >= 1; }, "a hearing b");
  EXPECT_EQ(a_heard.messages(), (std::vector<int>{7}));
  EXPECT_EQ(b_heard.messages(), (std::vector<int>{1, 1, 1, 2}));
}

TEST_F(PgEventBusTest, AnInstanceThatJoinsIsAnsweredAndOneThatStopsIsGone) {
  Inbox a_heard, b_heard;
  auto a = bus(a_heard);
  auto b = bus(b_heard);
  a_heard.wait([&] { return a_heard.announce_count() >= 1; }, "a asked to announce when b joined");
  std::string b_id = b->instance_id();
  b->stop();
  a_heard.wait([&] { return a_heard.gone_count() >= 1; }, "a told b has gone");
  EXPECT_EQ(a_heard.gone(), std::vector<std::string>{b_id});
}

}  // namespace
}  // namespace qb
