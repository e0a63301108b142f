// Live rooms: members, invites, items, reminders and the notices kept for members who
// weren't connected.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/records.h"

namespace qb {

class RoomStore {
 public:
  virtual ~RoomStore() = default;

  virtual void create_room(const Room& room) = 0;  // the owner becomes its first member
  virtual std::optional<Room> find_room(const std::string& room_id) = 0;
  // The rooms the person is in or waiting for, newest first; rooms of owners the person
  // blocked are left out.
  virtual std::vector<RoomListing> rooms_of(const std::string& person_id) = 0;
  // As rooms_of, the rooms of owners the person blocked included (for their export).
  virtual std::vector<RoomListing> every_room_of(const std::string& person_id) = 0;
  // The person's place in the room; nullopt for someone not in it.
  virtual std::optional<MemberStatus> room_status(const std::string& room_id,
                                                  const std::string& person_id) = 0;
  // True while the device is in use by the person, who is a member of the room, the room is
  // live and the person hasn't blocked its owner: what a room connection relies on.
  virtual bool may_use_room(const std::string& room_id, const std::string& person_id,
                            const std::string& device_key) = 0;
  // Who has been let in, the owner included.
  virtual std::vector<std::string> room_members(const std::string& room_id) = 0;
  // Adds the person as a member or as waiting; someone already in keeps their status, which
  // is answered.
  virtual MemberStatus join_room(const std::string& room_id, const std::string& person_id,
                                 MemberStatus status, int64_t now_ms) = 0;
  // Those waiting to be let in, oldest first.
  virtual std::vector<PendingMember> room_pending(const std::string& room_id) = 0;
  // Lets a waiting person in (or turns them away). False when they weren't waiting.
  virtual bool decide_member(const std::string& room_id, const std::string& person_id,
                             bool approve) = 0;
  virtual void set_room_approval(const std::string& room_id, bool approve_members) = 0;
  // Takes the person out of the room. False when they weren't in it.
  virtual bool leave_room(const std::string& room_id, const std::string& person_id) = 0;
  // Keeps the room's `max_live` newest unexpired codes at most: the oldest go to make room.
  virtual void add_room_invite(const RoomInvite& invite, int64_t now_ms, size_t max_live) = 0;
  // The room of an unexpired invite code.
  virtual std::optional<RoomInvite> find_room_invite(const std::string& code, int64_t now_ms) = 0;
  // The room's keys that have a value, by key.
  virtual std::vector<RoomItem> room_items(const std::string& room_id) = 0;
  // The room keys whose last write was the person's, removals included, as (room id, item),
  // ordered by room id and then key, byte by byte; only those after `after` (a room id and key;
  // nullopt starts at the first). At most `limit`, and no more once their keys and values pass
  // `max_bytes` (at least one): paged like store_values_after, for the person's export.
  virtual std::vector<std::pair<std::string, RoomItem>> room_items_by(
      const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
      size_t limit, size_t max_bytes) = 0;
  // Stores the writes in order, all in one transaction (one sync to disk for all of them, so
  // a busy room service acknowledges many writes per sync); answers each one's outcome, in
  // order. Each writes (or, without value, removes) its key with the next `v`, unless the room
  // isn't live (kPaused) or would then hold more than its capacity allows (kFull); removing a
  // key that has no value writes nothing (kUnchanged). A later write sees the earlier ones.
  // When it throws, none of them was stored.
  virtual std::vector<RoomWrite> put_room_items(const std::vector<RoomItemWrite>& writes) = 0;
  // --- room reminders, and notifications kept for members who weren't connected
  // Sets a reminder unless the room already has `max_per_room` pending, or its author
  // `max_per_member` pending in that room: false then, and nothing is written.
  virtual bool add_room_reminder(const RoomReminder& reminder, size_t max_per_room,
                                 size_t max_per_member) = 0;
  // The room's pending reminders, soonest first.
  virtual std::vector<RoomReminder> room_reminders(const std::string& room_id) = 0;
  // The pending reminders the person set, in any room, soonest first (for their export).
  virtual std::vector<RoomReminder> room_reminders_by(const std::string& person_id) = 0;
  // Cancels one of the room's pending reminders. False when the room has none by that id.
  virtual bool remove_room_reminder(const std::string& room_id, const std::string& id) = 0;
  // The time of the soonest pending reminder of any live room; nullopt when there is none.
  // (A paused room's reminders wait until it is live again.)
  virtual std::optional<int64_t> next_reminder_at() = 0;
  // Pending reminders of live rooms whose time is at or before `now_ms`, soonest first, at
  // most `limit`.
  virtual std::vector<RoomReminder> due_reminders(int64_t now_ms, size_t limit) = 0;
  // Fires a pending reminder, in one transaction: it stops being pending and `notice` is
  // kept for each of `absent` (as keep_room_notice does). False, with nothing written, when it
  // wasn't pending any more (cancelled, or fired already): so each reminder fires once.
  virtual bool fire_room_reminder(const std::string& id, const RoomNotice& notice,
                                  const std::vector<std::string>& absent, size_t max_kept) = 0;
  // Keeps `notice` for each of `persons` in the notice's room. A person keeps at most
  // `max_kept` notices of one room, the oldest going first; expired ones go as new ones come.
  virtual void keep_room_notice(const RoomNotice& notice, const std::vector<std::string>& persons,
                                size_t max_kept) = 0;
  // Hands over the person's unexpired notices of the room, oldest first, and forgets all of
  // theirs in that room. Notices from someone the person has blocked since are dropped unseen.
  virtual std::vector<RoomNotice> take_room_notices(const std::string& room_id,
                                                    const std::string& person_id,
                                                    int64_t now_ms) = 0;
  // Every notice kept for the person, in any room, oldest first: also those from someone they
  // blocked and expired ones not swept yet, as all are still stored (for their export).
  virtual std::vector<RoomNotice> room_notices_for(const std::string& person_id) = 0;

  // Freezes the live rooms the person owns until `delete_after_ms`; answers their ids.
  virtual std::vector<std::string> freeze_rooms_of(const std::string& owner_id,
                                                   int64_t delete_after_ms) = 0;
  // Makes the person's frozen rooms live again (their plan came back); answers their ids.
  virtual std::vector<std::string> thaw_rooms_of(const std::string& owner_id) = 0;
  // Removes frozen rooms whose time ran out, with everything in them; answers how many.
  virtual int delete_expired_rooms(int64_t now_ms) = 0;
};

}  // namespace qb
