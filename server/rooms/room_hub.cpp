#include "rooms/room_hub.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "rooms/room_frames.h"
#include "util/clock.h"
#include "util/log.h"

namespace qb {

using nlohmann::json;

struct RoomHub::Connection {
  std::string room_id;
  std::string person_id;
  std::string name;
  std::shared_ptr<WebSocketConnection> ws;
  // Requests are paced by a bucket of tokens: `request_burst` at most, refilled at
  // `requests_per_second`. Only the socket's own frames touch these, one at a time.
  double tokens = 0;
  std::chrono::steady_clock::time_point refilled;
  size_t refused = 0;  // requests refused in a row for pace
};

struct RoomHub::LiveRoom {
  std::mutex mutex;  // guards conns and ended, and orders the room's writes
  std::vector<std::shared_ptr<Connection>> conns;
  bool ended = false;  // end_room ran: nobody joins this instance any more
};

class RoomHub::Peer : public WebSocketPeer {
 public:
  Peer(RoomHub& hub, std::shared_ptr<Connection> c) : hub_(hub), c_(std::move(c)) {}
  void on_open(std::shared_ptr<WebSocketConnection> ws) override {
    c_->ws = std::move(ws);
    hub_.attach(c_);
  }
  void on_frame(std::string text) override { hub_.handle(c_, std::move(text)); }
  void on_close() override {
    hub_.detach(c_);
    c_->ws.reset();
  }

 private:
  RoomHub& hub_;
  std::shared_ptr<Connection> c_;
};

namespace {

// Who is present: each person once, in the order they came.
json people_of(const std::vector<std::shared_ptr<RoomHub::Connection>>& conns);

}  // namespace

RoomHub::RoomHub(Storage& storage, const RoomLimits& limits) : storage_(storage), limits_(limits) {}

RoomHub::~RoomHub() = default;

std::shared_ptr<WebSocketPeer> RoomHub::make_peer(const std::string& room_id,
                                                  const std::string& person_id) {
  auto c = std::make_shared<Connection>();
  c->room_id = room_id;
  c->person_id = person_id;
  c->tokens = limits_.request_burst;
  c->refilled = std::chrono::steady_clock::now();
  return std::make_shared<Peer>(*this, std::move(c));
}

std::shared_ptr<RoomHub::LiveRoom> RoomHub::room(const std::string& room_id, bool create) {
  std::lock_guard lock(mutex_);
  auto it = rooms_.find(room_id);
  if (it != rooms_.end()) return it->second;
  if (!create) return nullptr;
  auto made = std::make_shared<LiveRoom>();
  rooms_.emplace(room_id, made);
  return made;
}

void RoomHub::attach(const std::shared_ptr<Connection>& c) {
  // Checked again now that the socket is open: the room may have been frozen, or the person
  // may have left, since the handshake.
  auto record = storage_.find_room(c->room_id);
  if (!record || record->state != "live" ||
      storage_.room_status(c->room_id, c->person_id) != "member") {
    c->ws->close(ws_close::kEnded, "This room isn't live for you.");
    return;
  }
  if (auto person = storage_.find_person(c->person_id)) c->name = person->display_name;

  auto live = room(c->room_id, true);
  std::lock_guard lock(live->mutex);
  if (live->ended) {
    c->ws->close(ws_close::kEnded, "This room isn't live any more.");
    return;
  }
  if (live->conns.size() >= limits_.max_sockets) {
    c->ws->close(ws_close::kTryAgain, "This room has too many connections open.");
    return;
  }
  bool newcomer = true;
  for (const auto& other : live->conns) newcomer = newcomer && other->person_id != c->person_id;
  live->conns.push_back(c);
  json people = people_of(live->conns);
  // Read under the room's lock, so no change falls between the hello and what follows.
  c->ws->send(make_frame(hello_frame(storage_.room_items(c->room_id), people,
                                     {{"id", c->person_id}, {"name", c->name}})));
  if (newcomer) {
    Frame presence = make_frame(presence_frame(people));
    for (const auto& other : live->conns) {
      if (other != c) other->ws->send(presence);
    }
  }
}

void RoomHub::detach(const std::shared_ptr<Connection>& c) {
  auto live = room(c->room_id, false);
  if (!live) return;
  std::lock_guard lock(live->mutex);
  auto& conns = live->conns;
  auto it = std::find(conns.begin(), conns.end(), c);
  if (it == conns.end()) return;
  conns.erase(it);
  bool still_here = false;
  for (const auto& other : conns) still_here = still_here || other->person_id == c->person_id;
  if (!still_here && !conns.empty()) {
    Frame presence = make_frame(presence_frame(people_of(conns)));
    for (const auto& other : conns) other->ws->send(presence);
  }
  if (conns.empty()) {
    std::lock_guard hub_lock(mutex_);
    auto found = rooms_.find(c->room_id);
    if (found != rooms_.end() && found->second == live) rooms_.erase(found);
  }
}

void RoomHub::end_room(const std::string& room_id) {
  std::shared_ptr<LiveRoom> live;
  {
    std::lock_guard lock(mutex_);
    auto it = rooms_.find(room_id);
    if (it == rooms_.end()) return;
    live = it->second;
    rooms_.erase(it);
  }
  std::lock_guard lock(live->mutex);
  live->ended = true;
  for (const auto& c : live->conns) c->ws->close(ws_close::kEnded, "This room isn't live any more.");
}

void RoomHub::end_person(const std::string& room_id, const std::string& person_id) {
  auto live = room(room_id, false);
  if (!live) return;
  std::lock_guard lock(live->mutex);
  for (const auto& c : live->conns) {
    if (c->person_id == person_id) c->ws->close(ws_close::kEnded, "You left this room.");
  }
}

void RoomHub::notify_room(const std::string& room_id, const std::string& title,
                          const std::string& body, const std::string& from) {
  auto live = room(room_id, false);
  if (!live) return;
  std::set<std::string> blocking;
  if (!from.empty()) {
    for (const auto& person : storage_.room_members(room_id)) {
      for (const auto& b : storage_.blocks_of(person)) {
        if (b.person_id == from) blocking.insert(person);
      }
    }
  }
  Frame frame = make_frame(notify_frame(title, body));
  std::lock_guard lock(live->mutex);
  for (const auto& c : live->conns) {
    if (!blocking.count(c->person_id)) c->ws->send(frame);
  }
}

size_t RoomHub::connection_count() {
  std::vector<std::shared_ptr<LiveRoom>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, live] : rooms_) all.push_back(live);
  }
  size_t n = 0;
  for (auto& live : all) {
    std::lock_guard lock(live->mutex);
    n += live->conns.size();
  }
  return n;
}

void RoomHub::handle(const std::shared_ptr<Connection>& c, std::string text) {
  RoomRequest request = parse_room_request(text, limits_);
  if (!request.error_close.empty()) {
    // Not a request at all: a client that speaks the protocol never sends this.
    c->ws->close(ws_close::kInvalidData, request.error_close);
    return;
  }
  auto reply_error = [&](const std::string& message) {
    c->ws->send(make_frame(reply_frame(request.rid, false, message)));
  };

  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - c->refilled).count();
  c->refilled = now;
  c->tokens = std::min(limits_.request_burst, c->tokens + elapsed * limits_.requests_per_second);
  if (c->tokens < 1) {
    // Refused requests are answered while the client slows down; one that keeps flooding
    // is cut off.
    if (++c->refused > static_cast<size_t>(limits_.request_burst)) {
      c->ws->close(ws_close::kPolicy, "Too many requests.");
      return;
    }
    return reply_error("Too many requests to this room. Slow down and try again.");
  }
  c->tokens -= 1;
  c->refused = 0;
  if (!request.error.empty()) return reply_error(request.error);

  if (request.op == "set" || request.op == "del") {
    auto live = room(c->room_id, false);
    if (!live) return reply_error("This room isn't live any more.");
    std::lock_guard lock(live->mutex);
    if (live->ended) return reply_error("This room isn't live any more.");
    RoomWrite write = storage_.put_room_item(c->room_id, request.key, request.value,
                                             c->person_id, now_ms(),
                                             {limits_.max_items, limits_.max_room_bytes});
    if (write.outcome == RoomWrite::Outcome::kFull) {
      return reply_error("This room is full: at most " + std::to_string(limits_.max_items) +
                         " keys and " + std::to_string(limits_.max_room_bytes / 1024) +
                         " KB of data.");
    }
    if (write.outcome == RoomWrite::Outcome::kWritten) {
      Frame change = make_frame(change_frame(write.item));
      for (const auto& other : live->conns) other->ws->send(change);
    }
    c->ws->send(make_frame(
        reply_frame(request.rid, true, json{{"key", write.item.key}, {"v", write.item.v}})));
    return;
  }
  if (request.op == "notify") {
    auto live = room(c->room_id, false);
    if (!live) return reply_error("This room isn't live any more.");
    std::set<std::string> blocking;
    for (const auto& person : storage_.room_members(c->room_id)) {
      for (const auto& b : storage_.blocks_of(person)) {
        if (b.person_id == c->person_id) blocking.insert(person);
      }
    }
    Frame frame = make_frame(notify_frame(request.title, request.body));
    size_t sent = 0;
    {
      std::lock_guard lock(live->mutex);
      for (const auto& other : live->conns) {
        if (request.to_others && other->person_id == c->person_id) continue;
        if (blocking.count(other->person_id)) continue;
        sent += other->ws->send(frame) ? 1 : 0;
      }
    }
    c->ws->send(make_frame(reply_frame(request.rid, true, json{{"delivered", sent}})));
    return;
  }
  reply_error("Reminders aren't available in this room yet.");
}

namespace {

json people_of(const std::vector<std::shared_ptr<RoomHub::Connection>>& conns) {
  json people = json::array();
  std::set<std::string> seen;
  for (const auto& c : conns) {
    if (seen.insert(c->person_id).second) people.push_back({{"id", c->person_id}, {"name", c->name}});
  }
  return people;
}

}  // namespace

}  // namespace qb
