// Messages between the instances of one service, so that what happens on one (a room change,
// who is present, a sync hint, a room that ended) reaches the sockets held by the others.
// Each message is one small JSON object whose "t" names its topic; the bus adds "i", the
// sending instance's id. A message goes to every other instance, never back to its sender:
// the sender has already served its own sockets.
//
// Messages are hints on top of storage, never the only copy of anything: a message too big
// for the bus names what changed and the receiver reads it from storage. When an instance may
// have missed messages (its link to the others broke, or its queue overflowed) the bus says so
// (`resync`, on every instance concerned) and each subscriber brings its sockets up to date
// from storage.
//
// With one instance (SQLite) there is nobody to tell: LocalBus drops what is published.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace qb {

// The largest message the bus carries, as JSON text; anything bigger must be cut down to ids
// and versions by its sender. (PostgreSQL refuses a notification of 8000 bytes or more.)
constexpr size_t kMaxBusMessageBytes = 7800;

class EventBus {
 public:
  struct Subscriber {
    // A message of this subscriber's topic from another instance.
    std::function<void(const nlohmann::json& message)> message;
    // Another instance came up or back: publish what you hold that it needs (who is present).
    std::function<void()> announce;
    // Messages to or from this instance may have been lost: bring the sockets up to date.
    std::function<void()> resync;
    // An instance stopped or went silent; forget what it said was present.
    std::function<void(const std::string& instance)> gone;
  };

  virtual ~EventBus() = default;

  // Registers a subscriber for messages whose "t" is `topic`. Call before start().
  virtual void subscribe(const std::string& topic, Subscriber subscriber) = 0;
  // Starts delivering; subscribers are called on the bus's own thread, one at a time.
  virtual void start() = 0;
  // Stops delivering and tells the others this instance has gone; idempotent. Call before
  // any subscriber is destroyed.
  virtual void stop() = 0;
  // Sends `message` (an object; "t" set) to the other instances, in the order published.
  // Never blocks on the network. Answers false, sending nothing, when its text would be over
  // kMaxBusMessageBytes: the sender cuts it down to ids and versions and publishes that.
  virtual bool publish(const nlohmann::json& message) = 0;
  // False when there is no other instance to tell, ever: a sender may skip building messages.
  virtual bool reaches_others() const = 0;
};

// The bus of a lone instance: publishing does nothing, no subscriber is ever called.
class LocalBus : public EventBus {
 public:
  void subscribe(const std::string&, Subscriber) override {}
  void start() override {}
  void stop() override {}
  bool publish(const nlohmann::json&) override { return true; }
  bool reaches_others() const override { return false; }
};

// A shared LocalBus, for hubs made without a bus (tests, a lone instance).
EventBus& local_bus();

// The JSON text of a bus message: compact, invalid UTF-8 replaced rather than thrown on.
std::string bus_text(const nlohmann::json& message);

}  // namespace qb
