/*
 * Tracks, for each person, the hint sockets open on this instance and sends them small JSON frames
 * when that person's store data or rooms change. A Peer from make_peer registers its Listener on
 * open through attach and removes it on close through detach, both under mutex_. changed and
 * rooms_changed publish to the event bus and also hint the local sockets; bus messages reach
 * on_bus_message and take the same local path through hint_here. Authority ends and bus loss only
 * close sockets; a Listener leaves persons_ only through detach.
 */
#include "sync/sync_hints.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qb {

// The identity of one socket as it was at the handshake: its device and the person that device
// belonged to then. ws is set on open and cleared on close.
struct SyncHints::Listener {
  std::string device_key;
  std::string person_id;
  std::shared_ptr<WebSocketConnection> ws;
};

class SyncHints::Peer : public WebSocketPeer {
 public:
  Peer(SyncHints& hints, std::shared_ptr<Listener> l) : hints_(hints), l_(std::move(l)) {}
  void on_open(std::shared_ptr<WebSocketConnection> ws) override {
    l_->ws = std::move(ws);
    hints_.attach(l_);
  }
  // Any frame from the client closes the socket with the policy code, and its content isn't read.
  void on_frame(std::string) override {
    l_->ws->close(ws_close::kPolicy, "This socket only carries the service's hints.");
  }
  void on_close() override {
    hints_.detach(l_);
    l_->ws.reset();
  }

 private:
  SyncHints& hints_;
  std::shared_ptr<Listener> l_;
};

namespace {

constexpr const char* kTopic = "sync";
const nlohmann::json kRoomsHint = {{"ev", "rooms"}};

nlohmann::json store_hint(const std::string& cart, int64_t cursor) {
  return {{"ev", "store"}, {"cart", cart}, {"cursor", cursor}};
}

}  // namespace

SyncHints::SyncHints(PersonStore& persons, size_t max_sockets_per_person, AuthorityEnds& ends,
                     EventBus& bus)
    : person_store_(persons), max_per_person_(max_sockets_per_person), bus_(bus) {
  // Bus messages go to on_bus_message, and the third handler closes every local socket; the other
  // two slots stay null.
  bus_.subscribe(kTopic, {[this](const nlohmann::json& m) { on_bus_message(m); }, nullptr,
                          [this] { close_all_here(); }, nullptr});
  // An ended device closes only its stale sockets, while an ended person closes all of that
  // person's sockets here.
  ends.listen([this](const AuthorityEnd& end) {
    if (end.kind == AuthorityEnd::Kind::kDevice) close_device_here(end.id);
    if (end.kind == AuthorityEnd::Kind::kPerson) close_person_here(end.id);
  });
}

SyncHints::~SyncHints() = default;

std::shared_ptr<WebSocketPeer> SyncHints::make_peer(const Device& device) {
  auto l = std::make_shared<Listener>();
  l->device_key = device.key;
  l->person_id = device.person_id;
  return std::make_shared<Peer>(*this, std::move(l));
}

void SyncHints::attach(const std::shared_ptr<Listener>& l) {
  std::lock_guard lock(mutex_);
  // Checked again under the lock that end_device takes: a device that moved to another
  // person between its handshake and now must not hear the old person's changes.
  auto device = person_store_.find_device(l->device_key);
  if (!device || device->removed || device->person_id != l->person_id) {
    l->ws->close(ws_close::kTryAgain, "This device changed; connect again.");
    return;
  }
  // operator[] creates an empty list for a person seen for the first time.
  auto& mine = persons_[l->person_id];
  // With a limit of 3, a fourth socket is closed at once and never added.
  if (mine.size() >= max_per_person_) {
    l->ws->close(ws_close::kTryAgain, "Too many of your devices are listening at once.");
    // The new list can still be empty here only with a limit of 0; it is erased so that persons_
    // holds no empty lists.
    if (mine.empty()) persons_.erase(l->person_id);
    return;
  }
  mine.push_back(l);
}

void SyncHints::detach(const std::shared_ptr<Listener>& l) {
  std::lock_guard lock(mutex_);
  auto found = persons_.find(l->person_id);
  if (found == persons_.end()) return;
  auto& mine = found->second;
  // Removal is by pointer identity, so only this listener goes, even when its device holds another
  // socket.
  mine.erase(std::remove(mine.begin(), mine.end(), l), mine.end());
  if (mine.empty()) persons_.erase(found);
}

void SyncHints::changed(const std::string& person_id, const std::string& cart,
                        const std::string& from_device, int64_t cursor) {
  // The short keys are read back by on_bus_message: e for the event, p for the person, c for the
  // cart, d for the device and cur for the cursor.
  bus_.publish({{"t", kTopic},
                {"e", "store"},
                {"p", person_id},
                {"c", cart},
                {"d", from_device},
                {"cur", cursor}});
  // This instance's own sockets are hinted directly, next to the publish.
  hint_here(person_id, from_device, store_hint(cart, cursor));
}

void SyncHints::rooms_changed(const std::string& person_id) {
  bus_.publish({{"t", kTopic}, {"e", "rooms"}, {"p", person_id}});
  hint_here(person_id, "", kRoomsHint);
}

void SyncHints::hint_here(const std::string& person_id, const std::string& from_device,
                          const nlohmann::json& hint) {
  // The targets are copied under the lock and sent after it is released, so a send never holds
  // mutex_ against attach, detach or other hints.
  std::vector<std::shared_ptr<WebSocketConnection>> to;
  {
    std::lock_guard lock(mutex_);
    auto found = persons_.find(person_id);
    if (found == persons_.end()) return;
    for (const auto& l : found->second) {
      // A listener whose ws was reset on close is skipped.
      if (l->device_key != from_device && l->ws) to.push_back(l->ws);
    }
  }
  if (to.empty()) return;
  // One frame is built for all the targets; error_handler_t::replace turns invalid UTF-8 in a cart
  // key into U+FFFD instead of throwing.
  Frame frame = make_frame(hint.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // Sending only queues; a device too slow to take its hints is dropped and polls meanwhile.
  for (const auto& ws : to) ws->send(frame);
}

void SyncHints::close_device_here(const std::string& device_key) {
  // The device is looked up before mutex_ is taken. Each socket is closed only when its device is
  // gone, removed or moved to another person, so a socket opened for the device's current person
  // stays open.
  std::optional<Device> now = person_store_.find_device(device_key);
  std::lock_guard lock(mutex_);
  for (const auto& [person, listeners] : persons_) {
    for (const auto& l : listeners) {
      if (l->device_key != device_key || !l->ws) continue;
      if (now && !now->removed && now->person_id == l->person_id) continue;
      l->ws->close(ws_close::kTryAgain, "This device changed; connect again.");
    }
  }
}

void SyncHints::close_person_here(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto found = persons_.find(person_id);
  if (found == persons_.end()) return;
  // These sockets are closed but left in the list; each one leaves through on_close and detach.
  for (const auto& l : found->second) {
    if (l->ws) l->ws->close(ws_close::kTryAgain, "This person's data is gone.");
  }
}

void SyncHints::on_bus_message(const nlohmann::json& m) {
  // Missing fields read as empty strings or as cursor 0, and unknown events are ignored.
  std::string event = m.value("e", "");
  if (event == "store") {
    hint_here(m.value("p", ""), m.value("d", ""),
              store_hint(m.value("c", ""), m.value("cur", int64_t{0})));
  } else if (event == "rooms") {
    hint_here(m.value("p", ""), "", kRoomsHint);
  }
}

void SyncHints::close_all_here() {
  std::lock_guard lock(mutex_);
  for (const auto& [person, listeners] : persons_) {
    for (const auto& l : listeners) {
      // Every socket here is closed, whoever it belongs to, because any of them may have missed a
      // hint.
      if (l->ws)
        l->ws->close(ws_close::kTryAgain, "Some changes may have been missed; connect again.");
    }
  }
}

size_t SyncHints::connection_count() {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // The count includes listeners whose socket is closing but whose on_close hasn't run yet.
  for (const auto& [person, listeners] : persons_) n += listeners.size();
  return n;
}

}  // namespace qb
