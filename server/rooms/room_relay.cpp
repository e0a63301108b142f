/*
 * Carries the live rooms' events between this instance and the others over the bus's "room" topic.
 * Outgoing, the hub calls the publish methods: presence, stored changes, notifications, waiting
 * counts and reminders set, each as a small JSON message tagged by "e" and "r". Incoming,
 * on_message decodes each event and hands it to the hub's own senders, so local connections hear
 * remote events as they would local ones. Presence from other instances is kept in remote_, and it
 * is dropped when the room ends or the instance goes. Hub state is touched only under each room's
 * lock.
 */
#include "rooms/room_relay.h"

#include <algorithm>
#include <mutex>

#include "rooms/live_room.h"
#include "rooms/room_frames.h"
#include "util/clock.h"

namespace qb {

using nlohmann::json;

namespace {

// The bus's topic for rooms.
constexpr const char* kTopic = "room";

}  // namespace

// The four callbacks lead to on_message, announce_people, resync_all and forget_instance; the bus
// runs them on its own thread.
RoomRelay::RoomRelay(RoomHub& hub, EventBus& bus) : hub_(hub), bus_(bus) {
  bus_.subscribe(kTopic, {[this](const json& m) { on_message(m); }, [this] { announce_people(); },
                          [this] { resync_all(); },
                          [this](const std::string& instance) { forget_instance(instance); }});
}

std::vector<RemotePresence::Person> RoomRelay::people_elsewhere(const std::string& room_id) {
  return remote_.in(room_id);
}

void RoomRelay::forget_room(const std::string& room_id) { remote_.forget_room(room_id); }

// Each person goes out as [id, sockets, name]. Comparing with live.published skips a message
// whenever presence here is unchanged.
void RoomRelay::publish_people(RoomHub::LiveRoom& live, const std::string& room_id) {
  if (!bus_.reaches_others()) return;
  json here = json::array();
  for (const auto& p : people_here(live.conns)) here.push_back({p.id, p.sockets, p.name});
  if (here == live.published) return;
  // Recorded before publishing, so the retry below counts as the same state.
  live.published = here;
  json message{{"t", kTopic}, {"e", "here"}, {"r", room_id}, {"p", here}};
  if (bus_.publish(message)) return;
  // Many long names: the others read them from storage.
  for (auto& p : message["p"]) p.erase(2);
  bus_.publish(message);
}

// An item with no value goes out without "value". A failed publish is retried with "fetch" set
// instead of the value.
void RoomRelay::publish_change(const std::string& room_id, const RoomItem& item) {
  if (!bus_.reaches_others()) return;
  json message{{"t", kTopic}, {"e", "change"}, {"r", room_id}, {"k", item.key},
               {"v", item.v}, {"by", item.by}, {"at", item.at}};
  if (item.value) message["value"] = *item.value;
  if (bus_.publish(message)) return;
  // Too big to carry: the others read the value from storage.
  message.erase("value");
  message["fetch"] = true;
  bus_.publish(message);
}

void RoomRelay::publish_notice(const RoomNotice& notice, const std::string& skip) {
  bus_.publish({{"t", kTopic},
                {"e", "notify"},
                {"r", notice.room_id},
                {"from", notice.from},
                {"title", notice.title},
                {"body", notice.body},
                {"rm", notice.reminder_id},
                {"skip", skip}});
}

void RoomRelay::publish_waiting(const std::string& room_id, const std::string& owner_id,
                                const std::optional<std::string>& asked) {
  if (!bus_.reaches_others()) return;
  json message{{"t", kTopic}, {"e", "waiting"}, {"r", room_id}, {"o", owner_id}};
  if (asked) message["a"] = *asked;
  bus_.publish(message);
}

void RoomRelay::publish_reminder_set() { bus_.publish({{"t", kTopic}, {"e", "remind"}}); }

void RoomRelay::on_message(const json& m) {
  std::string event = m.value("e", "");
  std::string room_id = m.value("r", "");
  if (event == "change") {
    // Connections here are the only audience, so a room that isn't live here is ignored.
    if (!hub_.room(room_id, false)) return;  // nobody here to tell
    RoomItem item{m.value("k", ""), std::nullopt, m.value("v", int64_t{0}), m.value("by", ""),
                  m.value("at", int64_t{0})};
    if (m.value("fetch", false)) {
      auto items = hub_.room_store_.room_items(room_id);
      auto found = std::find_if(items.begin(), items.end(),
                                [&](const RoomItem& i) { return i.key == item.key; });
      // Changed again since: that newer change has its own message.
      if (found == items.end() || found->v != item.v) return;
      item = *found;
    } else if (m.contains("value") && m["value"].is_string()) {
      item.value = m["value"].get<std::string>();
    }
    hub_.send_change(room_id, item);
  } else if (event == "here") {
    std::vector<RemotePresence::Person> people;
    for (const auto& p : m.value("p", json::array())) {
      // Entries without a string id and an unsigned socket count are skipped, not rejected as a
      // whole.
      if (!p.is_array() || p.size() < 2 || !p[0].is_string() || !p[1].is_number_unsigned())
        continue;
      RemotePresence::Person person{p[0], "", p[1]};
      if (p.size() > 2 && p[2].is_string()) {
        person.name = p[2];
      } else if (auto found = hub_.person_store_.find_person(person.id)) {
        person.name = found->display_name;
      }
      people.push_back(std::move(person));
    }
    // Replaces everything the sending instance ("i") said about this room.
    remote_.set(m.value("i", ""), room_id, std::move(people));
    if (auto live = hub_.room(room_id, false)) {
      std::lock_guard lock(live->mutex);
      if (!live->conns.empty()) hub_.update_presence(*live, room_id);
    }
  } else if (event == "notify") {
    int64_t now = now_ms();
    // Times come from this clock. send_notice only sends to open connections; keeping it for
    // absent members is left to the publishing instance.
    RoomNotice notice{
        room_id, m.value("from", ""), m.value("title", ""), m.value("body", ""), m.value("rm", ""),
        now,     now + kKeptNoticeMs};
    hub_.send_notice(notice, m.value("skip", ""));
  } else if (event == "waiting") {
    auto live = hub_.room(room_id, false);
    if (!live) return;
    std::optional<std::string> asked;
    if (m.contains("a") && m["a"].is_string()) asked = m["a"].get<std::string>();
    std::lock_guard lock(live->mutex);
    hub_.tell_waiting_here(*live, room_id, m.value("o", ""), asked);
  } else if (event == "remind") {
    // The scheduler here looks again, so whichever instance is up fires the reminder.
    if (hub_.reminder_set_) hub_.reminder_set_();
  }
}

void RoomRelay::announce_people() {
  for (auto& [room_id, live] : hub_.live_rooms()) {
    std::lock_guard lock(live->mutex);
    // A null JSON equals no array, so publish_people cannot skip this room.
    live->published = json();  // said again, whatever was said before
    publish_people(*live, room_id);
  }
}

void RoomRelay::resync_all() {
  // Changes from other instances may have been missed: each connection starts over from
  // what is stored, as after a reconnect.
  for (auto& [room_id, live] : hub_.live_rooms()) {
    // Storage is read before the room's lock is taken.
    auto items = hub_.room_store_.room_items(room_id);
    std::lock_guard lock(live->mutex);
    json people = hub_.people_in(*live, room_id);
    for (const auto& c : live->conns) {
      c->ws->send(
          make_frame(hello_frame(items, people, {{"id", c->person_id}, {"name", c->name}})));
    }
    // Later presence updates compare against what this hello told them.
    live->shown = std::move(people);
    if (auto record = hub_.room_store_.find_room(room_id)) {
      hub_.tell_waiting_here(*live, room_id, record->owner_id, std::nullopt);
    }
  }
}

void RoomRelay::forget_instance(const std::string& instance) {
  // Only rooms where that instance had people come back, and each is re-sent presence if anyone is
  // connected here.
  for (const auto& room_id : remote_.forget_instance(instance)) {
    if (auto live = hub_.room(room_id, false)) {
      std::lock_guard lock(live->mutex);
      if (!live->conns.empty()) hub_.update_presence(*live, room_id);
    }
  }
}

}  // namespace qb
