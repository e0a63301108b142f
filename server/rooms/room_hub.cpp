#include "rooms/room_hub.h"

#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "rooms/room_frames.h"
#include "util/clock.h"
#include "util/ids.h"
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

  // A connection's requests take effect, and are answered, in the order it sent them: a
  // request that arrives while a write of the same connection is being stored waits for it.
  // Writes themselves go straight to the writer, whose queue keeps their order.
  struct Step {
    RoomRequest request;
    bool write = false;
  };
  std::mutex order;         // guards steps and draining
  std::deque<Step> steps;   // the front is the oldest write not yet stored
  bool draining = false;    // requests that waited are being run
};

struct RoomHub::LiveRoom {
  std::mutex mutex;  // guards conns and ended
  std::vector<std::shared_ptr<Connection>> conns;
  bool ended = false;  // end_room ran: nobody joins this instance any more
  bool gone = false;   // no longer in rooms_: a newer instance serves the room
};

class RoomHub::Peer : public WebSocketPeer {
 public:
  Peer(RoomHub& hub, std::shared_ptr<Connection> c) : hub_(hub), c_(std::move(c)) {}
  void on_open(std::shared_ptr<WebSocketConnection> ws) override {
    c_->ws = std::move(ws);
    guarded([&] { hub_.attach(c_); });
  }
  void on_frame(std::string text) override {
    guarded([&] { hub_.handle(c_, std::move(text)); });
  }
  // The handle stays: a write still being stored answers on it, which does nothing now.
  void on_close() override { hub_.detach(c_); }

 private:
  // A failure of storage ends this connection, not the service; the client comes back later
  // and starts over with a fresh hello.
  template <typename F>
  void guarded(F&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      log_line(std::string("room connection: ") + e.what());
      c_->ws->close(ws_close::kTryAgain, "The room couldn't reach its storage. Try again.");
    }
  }

  RoomHub& hub_;
  std::shared_ptr<Connection> c_;
};

namespace {

// Who is present: each person once, in the order they came.
json people_of(const std::vector<std::shared_ptr<RoomHub::Connection>>& conns);

}  // namespace

namespace {

// Requests of one connection waiting behind its writes; a client past it is cut off.
constexpr size_t kMaxWaitingSteps = 256;
// Writes stored in one transaction at most.
constexpr size_t kMaxWriteBatch = 512;

}  // namespace

RoomHub::RoomHub(Storage& storage, const RoomLimits& limits)
    : storage_(storage), limits_(limits), writer_(storage, kMaxWriteBatch) {}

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

  auto [live, lock] = lock_room(c->room_id);
  if (live->ended) {
    c->ws->close(ws_close::kEnded, "This room isn't live any more.");
    return;
  }
  if (live->conns.size() >= limits_.max_sockets) {
    c->ws->close(ws_close::kTryAgain, "This room has too many connections open.");
    forget_if_empty(live, c->room_id);
    return;
  }
  bool newcomer = true;
  for (const auto& other : live->conns) newcomer = newcomer && other->person_id != c->person_id;
  live->conns.push_back(c);
  json people = people_of(live->conns);
  // Read under the room's lock, so no change falls between the hello and what follows.
  c->ws->send(make_frame(hello_frame(storage_.room_items(c->room_id), people,
                                     {{"id", c->person_id}, {"name", c->name}})));
  // What came while the person had no connection open; taken under the lock, so a
  // notification sent meanwhile is either kept and taken here or sent to this connection.
  for (const auto& n : storage_.take_room_notices(c->room_id, c->person_id, now_ms())) {
    c->ws->send(make_frame(notify_frame(n.title, n.body, n.reminder_id)));
  }
  if (newcomer) {
    Frame presence = make_frame(presence_frame(people));
    for (const auto& other : live->conns) {
      if (other != c) other->ws->send(presence);
    }
  }
}

std::pair<std::shared_ptr<RoomHub::LiveRoom>, std::unique_lock<std::mutex>> RoomHub::lock_room(
    const std::string& room_id) {
  for (;;) {
    auto live = room(room_id, true);
    std::unique_lock lock(live->mutex);
    if (!live->gone) return {std::move(live), std::move(lock)};
  }
}

void RoomHub::forget_if_empty(const std::shared_ptr<LiveRoom>& live, const std::string& room_id) {
  if (!live->conns.empty() || live->gone) return;
  live->gone = true;
  std::lock_guard hub_lock(mutex_);
  auto found = rooms_.find(room_id);
  if (found != rooms_.end() && found->second == live) rooms_.erase(found);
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
  forget_if_empty(live, c->room_id);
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

std::vector<std::string> RoomHub::blockers_of(const std::vector<std::string>& members,
                                              const std::string& person) {
  std::vector<std::string> out;
  for (const auto& member : members) {
    for (const auto& b : storage_.blocks_of(member)) {
      if (b.person_id == person) out.push_back(member);
    }
  }
  return out;
}

RoomHub::Delivery RoomHub::deliver(
    const RoomNotice& notice, const std::string& skip,
    const std::function<bool(const std::vector<std::string>&)>& keep) {
  std::vector<std::string> members = storage_.room_members(notice.room_id);
  std::set<std::string> left_out;
  for (auto& person : blockers_of(members, notice.from)) left_out.insert(std::move(person));
  if (!skip.empty()) left_out.insert(skip);
  Frame frame = make_frame(notify_frame(notice.title, notice.body, notice.reminder_id));

  Delivery delivery;
  auto [live, lock] = lock_room(notice.room_id);
  std::set<std::string> present;
  for (const auto& c : live->conns) present.insert(c->person_id);
  std::vector<std::string> absent;
  for (const auto& person : members) {
    if (!present.count(person) && !left_out.count(person)) absent.push_back(person);
  }
  if (keep(absent)) {
    delivery.kept = absent.size();
    for (const auto& c : live->conns) {
      if (!left_out.count(c->person_id)) delivery.sent += c->ws->send(frame) ? 1 : 0;
    }
  }
  forget_if_empty(live, notice.room_id);
  return delivery;
}

void RoomHub::fire_reminder(const RoomReminder& m) {
  int64_t now = now_ms();
  RoomNotice notice{m.room_id, m.by, m.title, m.body, m.id, now, now + kKeptNoticeMs};
  deliver(notice, "", [&](const std::vector<std::string>& absent) {
    return storage_.fire_room_reminder(m.id, notice, absent, limits_.max_kept_notices);
  });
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

  sequence(c, std::move(request));
}

void RoomHub::sequence(const std::shared_ptr<Connection>& c, RoomRequest request) {
  bool write = request.op == "set" || request.op == "del";
  {
    std::lock_guard lock(c->order);
    if (write || !c->steps.empty() || c->draining) {
      if (c->steps.size() >= kMaxWaitingSteps) {
        c->ws->close(ws_close::kPolicy, "Too many requests waiting.");
        return;
      }
      c->steps.push_back({request, write});
      if (!write) return;  // runs once the writes before it are stored
    }
  }
  if (write) return submit_write(c, request);
  run(c, request);
}

void RoomHub::submit_write(const std::shared_ptr<Connection>& c, const RoomRequest& request) {
  RoomItemWrite write{c->room_id, request.key, request.value, c->person_id, now_ms(),
                      {limits_.max_items, limits_.max_room_bytes}};
  writer_.submit(std::move(write), [this, c, rid = request.rid](const std::optional<RoomWrite>& w) {
    try {
      finish_write(c, rid, w);
      run_waiting(c);
    } catch (const std::exception& e) {
      log_line(std::string("room connection: ") + e.what());
      c->ws->close(ws_close::kTryAgain, "The room couldn't reach its storage. Try again.");
    }
  });
}

void RoomHub::finish_write(const std::shared_ptr<Connection>& c, int64_t rid,
                           const std::optional<RoomWrite>& write) {
  {
    std::lock_guard lock(c->order);
    c->steps.pop_front();  // this write: writes finish in the order they were submitted
  }
  auto reply_error = [&](const std::string& message) {
    c->ws->send(make_frame(reply_frame(rid, false, message)));
  };
  if (!write) return reply_error("The room couldn't store that just now. Try again.");
  if (write->outcome == RoomWrite::Outcome::kPaused) {
    return reply_error("This room isn't live any more.");
  }
  if (write->outcome == RoomWrite::Outcome::kFull) {
    return reply_error("This room is full: at most " + std::to_string(limits_.max_items) +
                       " keys and " + std::to_string(limits_.max_room_bytes / 1024) +
                       " KB of data.");
  }
  if (write->outcome == RoomWrite::Outcome::kWritten) {
    // Under the room's lock, so a connection that attaches meanwhile gets the item either in
    // its hello or as this change.
    if (auto live = room(c->room_id, false)) {
      Frame change = make_frame(change_frame(write->item));
      std::lock_guard lock(live->mutex);
      for (const auto& other : live->conns) other->ws->send(change);
    }
  }
  c->ws->send(make_frame(
      reply_frame(rid, true, json{{"key", write->item.key}, {"v", write->item.v}})));
}

void RoomHub::run_waiting(const std::shared_ptr<Connection>& c) {
  for (;;) {
    std::vector<RoomRequest> ready;
    {
      std::lock_guard lock(c->order);
      if (c->steps.empty() || c->steps.front().write) {
        c->draining = false;
        return;
      }
      c->draining = true;
      while (!c->steps.empty() && !c->steps.front().write) {
        ready.push_back(std::move(c->steps.front().request));
        c->steps.pop_front();
      }
    }
    for (const auto& request : ready) run(c, request);
  }
}

void RoomHub::run(const std::shared_ptr<Connection>& c, const RoomRequest& request) {
  if (request.op == "notify") {
    int64_t now = now_ms();
    RoomNotice notice{c->room_id, c->person_id, request.title, request.body, "", now,
                      now + kKeptNoticeMs};
    Delivery d = deliver(notice, request.to_others ? c->person_id : "",
                         [&](const std::vector<std::string>& absent) {
                           if (!absent.empty()) {
                             storage_.keep_room_notice(notice, absent, limits_.max_kept_notices);
                           }
                           return true;
                         });
    c->ws->send(make_frame(
        reply_frame(request.rid, true, json{{"delivered", d.sent}, {"kept", d.kept}})));
    return;
  }
  handle_reminder_request(c, request);
}

void RoomHub::handle_reminder_request(const std::shared_ptr<Connection>& c,
                                      const RoomRequest& request) {
  auto reply = [&](bool ok, const json& result_or_error) {
    c->ws->send(make_frame(reply_frame(request.rid, ok, result_or_error)));
  };
  if (request.op == "reminders") {
    json list = json::array();
    for (const auto& m : storage_.room_reminders(c->room_id)) list.push_back(reminder_json(m));
    return reply(true, list);
  }
  if (request.op == "unremind") {
    if (!storage_.remove_room_reminder(c->room_id, request.id)) {
      return reply(false, "That reminder isn't set in this room; it may have gone off already.");
    }
    return reply(true, json{{"id", request.id}, {"removed", true}});
  }
  // "remind"
  int64_t now = now_ms();
  if (request.at_ms < now - kReminderPastSlackMs) {
    return reply(false, "That time has already passed.");
  }
  if (request.at_ms > now + kReminderHorizonMs) {
    return reply(false, "A reminder can be set at most a year ahead.");
  }
  RoomReminder m{random_id("rm_"), c->room_id, request.at_ms, request.title, request.body,
                 c->person_id, now};
  if (!storage_.add_room_reminder(m, limits_.max_reminders, limits_.max_member_reminders)) {
    return reply(false, "This room has all the reminders it can hold (" +
                            std::to_string(limits_.max_reminders) + ", and " +
                            std::to_string(limits_.max_member_reminders) +
                            " from one person). Cancel one first.");
  }
  if (reminder_set_) reminder_set_();
  reply(true, reminder_json(m));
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
