#include "rooms/room_hub.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "rooms/live_room.h"
#include "rooms/room_frames.h"
#include "rooms/room_relay.h"
#include "util/clock.h"
#include "util/ids.h"
#include "util/log.h"

namespace qb {

using nlohmann::json;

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
      c_->revoked = true;
      c_->ws->close(ws_close::kTryAgain, "The room couldn't reach its storage. Try again.");
    }
  }

  RoomHub& hub_;
  std::shared_ptr<Connection> c_;
};

namespace {

// Requests of one connection waiting behind its writes; a client past it is cut off.
constexpr size_t kMaxWaitingSteps = 256;
// Writes stored in one transaction at most.
constexpr size_t kMaxWriteBatch = 512;

}  // namespace

RoomHub::RoomHub(RoomStore& rooms, PersonStore& persons, BlockStore& blocks,
                 const RoomLimits& limits, AuthorityEnds& ends, EventBus& bus)
    : person_store_(persons),
      block_store_(blocks),
      room_store_(rooms),
      limits_(limits),
      pace_(limits),
      relay_(std::make_unique<RoomRelay>(*this, bus)),
      writer_(rooms, kMaxWriteBatch) {
  ends.listen([this](const AuthorityEnd& end) { on_authority_end(end); });
}

RoomHub::~RoomHub() = default;

std::shared_ptr<WebSocketPeer> RoomHub::make_peer(const std::string& room_id,
                                                  const Device& device) {
  auto c = std::make_shared<Connection>();
  c->room_id = room_id;
  c->person_id = device.person_id;
  c->device_key = device.key;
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
  // A connection turned away is closing: whatever it sent meanwhile isn't served.
  auto refuse = [&](uint16_t code, const std::string& reason) {
    c->revoked = true;
    c->ws->close(code, reason);
  };
  auto record = room_store_.find_room(c->room_id);
  if (auto person = person_store_.find_person(c->person_id)) c->name = person->display_name;

  auto [live, lock] = lock_room(c->room_id);
  // Checked again now that the socket is open, and under the lock that an end of authority
  // takes: the room may have been frozen, the person may have left or the device moved since
  // the handshake, and an end announced from now on finds this connection.
  if (live->ended || !record ||
      !room_store_.may_use_room(c->room_id, c->person_id, c->device_key)) {
    refuse(ws_close::kEnded, "This room isn't live for you.");
    forget_if_empty(live, c->room_id);
    return;
  }
  size_t mine = 0;
  size_t others = 0;
  for (const auto& other : live->conns) {
    if (other->person_id == c->person_id) ++mine;
    if (other->person_id != record->owner_id) ++others;
  }
  if (mine >= limits_.max_person_sockets) {
    refuse(ws_close::kTryAgain, "You have too many connections open to this room.");
    forget_if_empty(live, c->room_id);
    return;
  }
  // The owner always gets in: members can't fill the room against them.
  if (c->person_id != record->owner_id && others >= limits_.max_sockets) {
    refuse(ws_close::kTryAgain, "This room has too many connections open.");
    forget_if_empty(live, c->room_id);
    return;
  }
  live->conns.push_back(c);
  pace_.opened(c->person_id);
  // Read under the room's lock, so no change falls between the hello and what follows.
  json people = people_in(*live, c->room_id);
  auto items = room_store_.room_items(c->room_id);
  note_hello(*live, *c, items);
  c->ws->send(make_frame(hello_frame(items, people, {{"id", c->person_id}, {"name", c->name}})));
  // What came while the person had no connection open; taken under the lock, so a
  // notification sent meanwhile is either kept and taken here or sent to this connection.
  for (const auto& n : room_store_.take_room_notices(c->room_id, c->person_id, now_ms())) {
    c->ws->send(make_frame(notify_frame(n.title, n.body, n.reminder_id)));
  }
  if (c->person_id == record->owner_id) {
    c->ws->send(make_frame(waiting_frame(room_store_.room_pending(c->room_id).size())));
  }
  update_presence(*live, c->room_id, c.get(), people);
}

void RoomHub::waiting_changed(const std::string& room_id, const std::string& owner_id,
                              const std::optional<std::string>& asked) {
  relay_->publish_waiting(room_id, owner_id, asked);
  auto live = room(room_id, false);
  if (!live) return;
  std::lock_guard lock(live->mutex);
  tell_waiting_here(*live, room_id, owner_id, asked);
}

void RoomHub::tell_waiting_here(LiveRoom& live, const std::string& room_id,
                                const std::string& owner_id,
                                const std::optional<std::string>& asked) {
  std::vector<WebSocketConnection*> owners;
  for (const auto& c : live.conns) {
    if (c->person_id == owner_id && !c->revoked) owners.push_back(c->ws.get());
  }
  if (owners.empty()) return;
  // Counted under the lock, so the last frame a connection gets holds the newest count.
  Frame frame = make_frame(waiting_frame(room_store_.room_pending(room_id).size(), asked));
  for (auto* ws : owners) ws->send(frame);
}

json RoomHub::people_in(const LiveRoom& live, const std::string& room_id) {
  json people = json::array();
  std::set<std::string> seen;
  auto add = [&](const RemotePresence::Person& p) {
    if (seen.insert(p.id).second) people.push_back({{"id", p.id}, {"name", p.name}});
  };
  for (const auto& p : people_here(live.conns)) add(p);
  for (const auto& p : relay_->people_elsewhere(room_id)) add(p);
  return people;
}

void RoomHub::update_presence(LiveRoom& live, const std::string& room_id, const Connection* greeted,
                              const json& greeted_with) {
  // Read again: the other instances' people may have changed since `greeted_with` was.
  json people = people_in(live, room_id);
  Frame presence;
  for (const auto& other : live.conns) {
    const json& saw = other.get() == greeted ? greeted_with : live.shown;
    if (people == saw) continue;
    if (!presence) presence = make_frame(presence_frame(people));
    other->ws->send(presence);
  }
  live.shown = std::move(people);
  relay_->publish_people(live, room_id);
}

void RoomHub::note_hello(LiveRoom& live, Connection& c, const std::vector<RoomItem>& items) {
  // The writer stores a group of writes, then sends their changes one by one: a hello read in
  // between is ahead of the changes still to come.
  bool alone = live.conns.size() == 1 && live.conns.front().get() == &c;
  for (const auto& item : items) {
    int64_t& sent = live.sent_v[item.key];
    if (item.v <= sent) continue;
    // With nobody else here, nobody waits for those changes.
    if (alone) {
      sent = item.v;
    } else {
      c.hello_ahead[item.key] = item.v;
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
  pace_.closed(c->person_id);
  update_presence(*live, c->room_id);
  forget_if_empty(live, c->room_id);
}

void RoomHub::close_room_here(const std::string& room_id) {
  relay_->forget_room(room_id);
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
  for (const auto& c : live->conns) {
    c->revoked = true;
    c->ws->close(ws_close::kEnded, "This room isn't live any more.");
  }
}

void RoomHub::revoke_where(const std::function<bool(const Connection&)>& affected,
                           const std::string& only_room, bool recheck) {
  for (auto& [room_id, live] : live_rooms()) {
    if (!only_room.empty() && room_id != only_room) continue;
    std::lock_guard lock(live->mutex);
    for (const auto& c : live->conns) {
      if (c->revoked || !affected(*c)) continue;
      if (recheck && room_store_.may_use_room(c->room_id, c->person_id, c->device_key)) continue;
      c->revoked = true;
      c->ws->close(ws_close::kEnded, "You're no longer let into this room.");
    }
  }
}

void RoomHub::on_authority_end(const AuthorityEnd& end) {
  // Storage is asked again where the authority could have come back before a message from
  // another instance arrived (a device let in again, a person who joined again); an erased
  // person never comes back.
  switch (end.kind) {
    case AuthorityEnd::Kind::kRoom:
      return close_room_here(end.id);
    case AuthorityEnd::Kind::kPerson:
      return revoke_where([&](const Connection& c) { return c.person_id == end.id; }, "", false);
    case AuthorityEnd::Kind::kDevice:
      return revoke_where([&](const Connection& c) { return c.device_key == end.id; }, "", true);
    case AuthorityEnd::Kind::kMember:
      return revoke_where([&](const Connection& c) { return c.person_id == end.person; }, end.id,
                          true);
  }
}

std::vector<std::string> RoomHub::blockers_of(const std::vector<std::string>& members,
                                              const std::string& person) {
  std::vector<std::string> out;
  for (const auto& member : members) {
    for (const auto& b : block_store_.blocks_of(member)) {
      if (b.person_id == person) out.push_back(member);
    }
  }
  return out;
}

RoomHub::Delivery RoomHub::deliver(
    const RoomNotice& notice, const std::string& skip,
    const std::function<bool(const std::vector<std::string>&)>& keep) {
  std::vector<std::string> members = room_store_.room_members(notice.room_id);
  std::set<std::string> left_out;
  for (auto& person : blockers_of(members, notice.from)) left_out.insert(std::move(person));
  if (!skip.empty()) left_out.insert(skip);
  Frame frame = make_frame(notify_frame(notice.title, notice.body, notice.reminder_id));

  Delivery delivery;
  auto [live, lock] = lock_room(notice.room_id);
  std::set<std::string> present;
  for (const auto& c : live->conns) present.insert(c->person_id);
  std::vector<RemotePresence::Person> elsewhere = relay_->people_elsewhere(notice.room_id);
  for (const auto& p : elsewhere) present.insert(p.id);
  std::vector<std::string> absent;
  for (const auto& person : members) {
    if (!present.count(person) && !left_out.count(person)) absent.push_back(person);
  }
  if (keep(absent)) {
    delivery.kept = absent.size();
    for (const auto& c : live->conns) {
      if (!left_out.count(c->person_id)) delivery.sent += c->ws->send(frame) ? 1 : 0;
    }
    // The other instances send it to their own; their sockets are counted as they last said.
    for (const auto& p : elsewhere) {
      if (!left_out.count(p.id)) delivery.sent += p.sockets;
    }
    if (!elsewhere.empty()) relay_->publish_notice(notice, skip);
  }
  forget_if_empty(live, notice.room_id);
  return delivery;
}

size_t RoomHub::send_notice(const RoomNotice& notice, const std::string& skip) {
  auto live = room(notice.room_id, false);
  if (!live) return 0;
  std::set<std::string> left_out;
  for (auto& p : blockers_of(room_store_.room_members(notice.room_id), notice.from)) {
    left_out.insert(std::move(p));
  }
  if (!skip.empty()) left_out.insert(skip);
  Frame frame = make_frame(notify_frame(notice.title, notice.body, notice.reminder_id));
  size_t sent = 0;
  std::lock_guard lock(live->mutex);
  for (const auto& c : live->conns) {
    if (!left_out.count(c->person_id)) sent += c->ws->send(frame) ? 1 : 0;
  }
  return sent;
}

void RoomHub::fire_reminder(const RoomReminder& m) {
  int64_t now = now_ms();
  RoomNotice notice{m.room_id, m.by, m.title, m.body, m.id, now, now + kKeptNoticeMs};
  deliver(notice, "", [&](const std::vector<std::string>& absent) {
    return room_store_.fire_room_reminder(m.id, notice, absent, limits_.max_kept_notices);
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
  if (c->revoked) return;  // being closed: nothing it sends counts any more
  RoomRequest request = parse_room_request(text, limits_);
  if (!request.error_close.empty()) {
    // Not a request at all: a client that speaks the protocol never sends this.
    c->ws->close(ws_close::kInvalidData, request.error_close);
    return;
  }
  auto reply_error = [&](const std::string& message) {
    c->ws->send(make_frame(reply_frame(request.rid, false, message)));
  };

  switch (pace_.take(c->person_id)) {
    case RequestPace::Verdict::kAllowed:
      break;
    case RequestPace::Verdict::kRefused:
      return reply_error("Too many requests to rooms. Slow down and try again.");
    case RequestPace::Verdict::kCutOff:
      c->ws->close(ws_close::kPolicy, "Too many requests.");
      return;
  }
  if (!request.error.empty()) return reply_error(request.error);
  // Asked of storage for every request, since the end of this connection's authority may be
  // stored but not yet announced here (by another instance, over the bus).
  if (!room_store_.may_use_room(c->room_id, c->person_id, c->device_key)) {
    reply_error("You're no longer let into this room.");
    c->revoked = true;
    c->ws->close(ws_close::kEnded, "You're no longer let into this room.");
    return;
  }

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
  RoomItemWrite write{c->room_id,   request.key, request.value,
                      c->person_id, now_ms(),    {limits_.max_items, limits_.max_room_bytes}};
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
    send_change(c->room_id, write->item);
    relay_->publish_change(c->room_id, write->item);
  }
  c->ws->send(
      make_frame(reply_frame(rid, true, json{{"key", write->item.key}, {"v", write->item.v}})));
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
    RoomNotice notice{c->room_id, c->person_id, request.title,      request.body,
                      "",         now,          now + kKeptNoticeMs};
    Delivery d = deliver(notice, request.to_others ? c->person_id : "",
                         [&](const std::vector<std::string>& absent) {
                           if (!absent.empty()) {
                             room_store_.keep_room_notice(notice, absent, limits_.max_kept_notices);
                           }
                           return true;
                         });
    c->ws->send(
        make_frame(reply_frame(request.rid, true, json{{"delivered", d.sent}, {"kept", d.kept}})));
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
    for (const auto& m : room_store_.room_reminders(c->room_id)) list.push_back(reminder_json(m));
    return reply(true, list);
  }
  if (request.op == "unremind") {
    if (!room_store_.remove_room_reminder(c->room_id, request.id)) {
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
                 c->person_id,     now};
  if (!room_store_.add_room_reminder(m, limits_.max_reminders, limits_.max_member_reminders)) {
    return reply(false, "This room has all the reminders it can hold (" +
                            std::to_string(limits_.max_reminders) + ", and " +
                            std::to_string(limits_.max_member_reminders) +
                            " from one person). Cancel one first.");
  }
  if (reminder_set_) reminder_set_();
  // Every instance's scheduler looks again, so the reminder fires whichever of them is up.
  relay_->publish_reminder_set();
  reply(true, reminder_json(m));
}

void RoomHub::send_change(const std::string& room_id, const RoomItem& item) {
  auto live = room(room_id, false);
  if (!live) return;
  Frame change = make_frame(change_frame(item));
  // Under the room's lock, so a connection that attaches meanwhile gets the item either in
  // its hello or as this change.
  std::lock_guard lock(live->mutex);
  int64_t& sent = live->sent_v[item.key];
  if (item.v <= sent) return;  // a newer one went out already (from another instance)
  sent = item.v;
  for (const auto& other : live->conns) {
    auto ahead = other->hello_ahead.find(item.key);
    if (ahead != other->hello_ahead.end()) {
      bool had = item.v <= ahead->second;
      if (item.v >= ahead->second) other->hello_ahead.erase(ahead);
      if (had) continue;
    }
    other->ws->send(change);
  }
}

std::vector<std::pair<std::string, std::shared_ptr<RoomHub::LiveRoom>>> RoomHub::live_rooms() {
  std::lock_guard lock(mutex_);
  return {rooms_.begin(), rooms_.end()};
}

std::vector<RemotePresence::Person> people_here(
    const std::vector<std::shared_ptr<RoomHub::Connection>>& conns) {
  std::vector<RemotePresence::Person> people;
  for (const auto& c : conns) {
    auto same = std::find_if(people.begin(), people.end(),
                             [&](const RemotePresence::Person& p) { return p.id == c->person_id; });
    if (same == people.end()) {
      people.push_back({c->person_id, c->name, 1});
    } else {
      ++same->sockets;
    }
  }
  return people;
}

}  // namespace qb
