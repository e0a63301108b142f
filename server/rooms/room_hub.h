// The live rooms in memory: per room, the open connections of its members. It greets a new
// connection with the room's whole data ("hello"), answers each request ({rid, ok, result} or
// {rid, ok: false, error}), stores a write durably before it acknowledges or broadcasts it
// ("change"), tells who comes and goes ("presence") and passes notifications on ("notify"),
// and tells the owner's connections how many wait to be let in ("waiting"), as they connect
// and whenever it changes.
// A notification, or a reminder that fires, reaches every open connection of the members at
// once and is kept for the members with none open, who get it on their next connection.
//
// Thread-safe. Writes are stored in groups by one writer (see RoomWriter) and acknowledged and
// broadcast as each group is committed, in order, so every connection sees a key's versions
// in rising order; a connection's other requests wait behind its writes still being stored.
// Sending only queues (bounded per connection, see net/websocket.h), so a slow member never
// holds a lock. Requests are paced per person (see RequestPace).
//
// A connection lasts while its authority does: its device still the person's, the person a
// member of the live room who hasn't blocked its owner. When any of that ends (see
// AuthorityEnds, on this instance or another) the connection is marked and closed with 4001;
// and every request is checked against storage as it arrives, so one that comes before the
// close is refused, never stored. Who is connected is decided under the room's lock, as is what is
// kept for the others, so a member who connects meanwhile gets a notification exactly once.
//
// Several instances of the service share rooms through an EventBus: each stored change,
// notification, ended room or member who left is published for the others to pass to their
// own connections (as is a change in who waits to be let in, for the owner's), and each
// instance says who is present through it, so "people" counts
// members on every instance. The hub serves the connections here; its RoomRelay (see
// rooms/room_relay.h) speaks to the other instances. A change is passed on only when it is
// newer than what the room's connections were last sent of its key: messages from different
// instances don't arrive in one order, versions do.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "cluster/authority_ends.h"
#include "cluster/event_bus.h"
#include "net/websocket.h"
#include "rooms/request_pace.h"
#include "rooms/room_frames.h"
#include "rooms/room_limits.h"
#include "rooms/room_writer.h"
#include "storage/block_store.h"
#include "storage/person_store.h"
#include "storage/room_store.h"

namespace qb {

class RoomRelay;

class RoomHub {
 public:
  // `bus` reaches the other instances; it must be stopped before the hub goes. The hub
  // listens to `ends` for authority taken back.
  RoomHub(RoomStore& rooms, PersonStore& persons, BlockStore& blocks, const RoomLimits& limits,
          AuthorityEnds& ends, EventBus& bus = local_bus());
  ~RoomHub();

  // The peer for one accepted socket of `device` (its person a member who was let in) to the
  // room.
  std::shared_ptr<WebSocketPeer> make_peer(const std::string& room_id, const Device& device);
  // Fires a due reminder (see ReminderScheduler): a notification to the room's members from
  // whoever set it. Nothing happens when it was cancelled or fired meanwhile.
  void fire_reminder(const RoomReminder& reminder);
  // Called after a reminder is set, so the scheduler can look at its time.
  void on_reminder_set(std::function<void()> listener) { reminder_set_ = std::move(listener); }

  // Who waits to be let in changed: someone asked (`asked`: their name) or stopped waiting
  // (let in, turned away, gone). Tells the owner's open connections to the room, on every
  // instance, how many wait now, read from storage; nobody else hears of it.
  void waiting_changed(const std::string& room_id, const std::string& owner_id,
                       const std::optional<std::string>& asked = std::nullopt);

  // Open connections across all rooms, for tests and metrics.
  size_t connection_count();

  struct Connection;
  struct LiveRoom;

 private:
  class Peer;
  friend class Peer;
  friend class RoomRelay;

  // How far a notification went: connections it was sent to, members it was kept for.
  struct Delivery {
    size_t sent = 0;
    size_t kept = 0;
  };
  // Sends `notice` to the open connections of the room's members except `skip` and those who
  // blocked its sender, after `keep(absent)` stored it for the members with none open; when
  // `keep` answers false nothing is sent.
  Delivery deliver(const RoomNotice& notice, const std::string& skip,
                   const std::function<bool(const std::vector<std::string>&)>& keep);
  // Those of the room's `members` who blocked `person`.
  std::vector<std::string> blockers_of(const std::vector<std::string>& members,
                                       const std::string& person);
  // The room's instance, made when there is none, with its lock held; never one that
  // detach has already let go of.
  std::pair<std::shared_ptr<LiveRoom>, std::unique_lock<std::mutex>> lock_room(
      const std::string& room_id);
  // Lets go of the room's instance when nobody is connected; call with its lock held.
  void forget_if_empty(const std::shared_ptr<LiveRoom>& live, const std::string& room_id);
  void handle_reminder_request(const std::shared_ptr<Connection>& c, const RoomRequest& request);
  // A checked request, in the connection's order: writes go to the writer, others run now or,
  // behind a write still being stored, once it is.
  void sequence(const std::shared_ptr<Connection>& c, RoomRequest request);
  void submit_write(const std::shared_ptr<Connection>& c, const RoomRequest& request);
  // A stored write (nullopt: storage failed): its change to everyone and its reply.
  void finish_write(const std::shared_ptr<Connection>& c, int64_t rid,
                    const std::optional<RoomWrite>& write);
  // Runs the requests that waited for the writes now stored.
  void run_waiting(const std::shared_ptr<Connection>& c);
  // Runs a request that isn't a write.
  void run(const std::shared_ptr<Connection>& c, const RoomRequest& request);

  // Under the room's lock, after who is present may have changed: a "presence" to each
  // connection that was last told otherwise (`greeted`, just attached, was told
  // `greeted_with` in its hello), and this instance's own people to the others when those
  // changed.
  void update_presence(LiveRoom& live, const std::string& room_id,
                       const Connection* greeted = nullptr,
                       const nlohmann::json& greeted_with = nullptr);
  // Who is present: each person once, those connected here first in the order they came,
  // then those on other instances.
  nlohmann::json people_in(const LiveRoom& live, const std::string& room_id);
  // Under the room's lock, as `c` is sent a hello of `items`: notes what the hello holds that
  // the room's changes haven't reached yet, so those changes skip `c` (see send_change).
  void note_hello(LiveRoom& live, Connection& c, const std::vector<RoomItem>& items);
  // Sends a stored change to the room's connections here, unless they were sent a newer one
  // (in a change or their hello).
  void send_change(const std::string& room_id, const RoomItem& item);
  // Sends `notice` to the connections here of members but `skip` and the sender's blockers.
  size_t send_notice(const RoomNotice& notice, const std::string& skip);
  void close_room_here(const std::string& room_id);
  // Under the room's lock: the owner's connections here told how many wait now.
  void tell_waiting_here(LiveRoom& live, const std::string& room_id, const std::string& owner_id,
                         const std::optional<std::string>& asked);
  // Marks and closes (4001) the connections here that `affected` picks, in `only_room` when
  // given; with `recheck`, only those storage no longer lets in.
  void revoke_where(const std::function<bool(const Connection&)>& affected,
                    const std::string& only_room, bool recheck);
  void on_authority_end(const AuthorityEnd& end);
  // The live rooms of this instance now.
  std::vector<std::pair<std::string, std::shared_ptr<LiveRoom>>> live_rooms();

  void attach(const std::shared_ptr<Connection>& c);
  void detach(const std::shared_ptr<Connection>& c);
  void handle(const std::shared_ptr<Connection>& c, std::string text);
  std::shared_ptr<LiveRoom> room(const std::string& room_id, bool create);

  PersonStore& person_store_;
  BlockStore& block_store_;
  RoomStore& room_store_;
  const RoomLimits& limits_;
  RequestPace pace_;
  std::mutex mutex_;  // guards rooms_
  std::unordered_map<std::string, std::shared_ptr<LiveRoom>> rooms_;
  std::function<void()> reminder_set_;
  std::unique_ptr<RoomRelay> relay_;  // before the writer, whose completions publish through it
  RoomWriter writer_;  // last: its thread finishes its completions before the rest goes
};

}  // namespace qb
