// The bus between instances on a real PostgreSQL database: what one instance publishes reaches
// the others whole and in order, never its sender; equal messages aren't merged into one
// (PostgreSQL drops repeated payloads within one transaction); a message too big for a
// notification is refused alone instead of failing the batch it would have been sent in;
// instances that join are answered, and one that stops is gone for the others.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/pg_event_bus.h"
#include "pg_test_cluster.h"

namespace qb {
namespace {

using nlohmann::json;

// What one bus's subscriber heard.
class Inbox {
  // Defined before its uses, which deduce its type.
  template <typename F>
  auto locked(F f) {
    std::lock_guard lock(mutex_);
    return f();
  }

 public:
  EventBus::Subscriber subscriber() {
    return {[this](const json& m) { locked([&] { messages_.push_back(m.value("v", -1)); }); },
            [this] { locked([&] { ++announced_; }); }, nullptr,
            [this](const std::string& instance) { locked([&] { gone_.push_back(instance); }); }};
  }
  std::vector<int> messages() {
    return locked([&] { return messages_; });
  }
  size_t announced() {
    return locked([&] { return announced_; });
  }
  std::vector<std::string> gone() {
    return locked([&] { return gone_; });
  }

 private:
  std::mutex mutex_;
  std::vector<int> messages_;
  size_t announced_ = 0;
  std::vector<std::string> gone_;
};

// Waits until `done` holds; fails the test saying `what` when it doesn't in time.
template <typename F>
void eventually(F done, const std::string& what) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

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
  // Each sends its join once it listens, so once either has heard the other's, both listen
  // (what was sent before nobody heard).
  eventually([&] { return a_heard.announced() + b_heard.announced() >= 1; }, "a join heard");
  // Queued at once, so they go out in one transaction; the repeats must all arrive, and the
  // one too big for a notification is refused to its sender (who sends a smaller one) and
  // must not take the others down with it.
  for (int v : {1, 1, 1}) EXPECT_TRUE(a->publish({{"t", "x"}, {"v", v}}));
  EXPECT_FALSE(a->publish({{"t", "x"}, {"v", 99}, {"pad", std::string(kMaxBusMessageBytes, 'p')}}));
  a->publish({{"t", "x"}, {"v", 2}});
  a->publish({{"t", "other"}, {"v", 3}});  // no subscriber for it: ignored
  eventually([&] { return b_heard.messages().size() >= 4; }, "b hearing a's four messages");
  EXPECT_EQ(b_heard.messages(), (std::vector<int>{1, 1, 1, 2}));

  // Sent after a's were delivered, so a has had its own by the time it hears this.
  b->publish({{"t", "x"}, {"v", 7}});
  eventually([&] { return !a_heard.messages().empty(); }, "a hearing b");
  EXPECT_EQ(a_heard.messages(), (std::vector<int>{7}));
  EXPECT_EQ(b_heard.messages(), (std::vector<int>{1, 1, 1, 2}));
}

TEST_F(PgEventBusTest, AnInstanceThatStopsIsGoneForTheOthers) {
  Inbox a_heard, b_heard;
  auto a = bus(a_heard);
  auto b = bus(b_heard);
  eventually([&] { return a_heard.announced() + b_heard.announced() >= 1; }, "a join heard");
  std::string b_id = b->instance_id();
  b->stop();
  eventually([&] { return !a_heard.gone().empty(); }, "a told b has gone");
  EXPECT_EQ(a_heard.gone(), std::vector<std::string>{b_id});
}

}  // namespace
}  // namespace qb
