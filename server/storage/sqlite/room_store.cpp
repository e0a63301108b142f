// SqliteRoomStore: live rooms, their members, invites and shared data.
#include "storage/sqlite/room_store.h"
#include "storage/stored_state.h"

#include <map>

namespace qb {
namespace {

// The r alias lets queries join rooms r with other tables. read_room reads indexes 0 to 7 in this
// order, and room_listings reads its extra columns from index 8 on.
constexpr const char* kRoomColumns =
    "r.id, r.cartridge_id, r.owner_id, r.name, r.approve_members, r.state, r.delete_after, "
    "r.created_at";

Room read_room(const SqliteStatement& st) {
  Room r;
  r.id = st.text(0);
  r.cartridge_id = st.text(1);
  r.owner_id = st.text(2);
  r.name = st.text(3);
  // approve_members is stored as 0 or 1.
  r.approve_members = st.int64(4) != 0;
  r.state = stored_state<RoomState>(st.text(5));
  // delete_after is set by freeze_rooms_of and cleared by thaw_rooms_of.
  r.delete_after = st.optional_int64(6);
  r.created_at = st.int64(7);
  return r;
}

// Drains the statement and collects its first column as text. It serves both plain id queries and
// the RETURNING rows of the freeze and thaw updates.
std::vector<std::string> column_of(SqliteStatement& st) {
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace

// Deletes a room and every row keyed by it, children first and the room row last. It takes no lock
// or transaction of its own: callers hold both, as delete_person and delete_expired_rooms do.
void SqliteRoomStore::delete_room_locked(const std::string& room_id) {
  for (const char* sql :
       {"DELETE FROM room_items WHERE room_id = ?1",
        "DELETE FROM room_reminders WHERE room_id = ?1",
        "DELETE FROM room_notices WHERE room_id = ?1",
        "DELETE FROM room_invites WHERE room_id = ?1",
        "DELETE FROM room_members WHERE room_id = ?1", "DELETE FROM rooms WHERE id = ?1"}) {
    db_.prepare(sql).bind(1, room_id).run();
  }
}

// The room is created live whatever r.state holds. The owner becomes its first full member in the
// same transaction, so the room never exists without its owner among the members.
void SqliteRoomStore::create_room(const Room& r) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  db_.prepare(
         "INSERT INTO rooms (id, cartridge_id, owner_id, name, approve_members, state, "
         "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'live', ?6)")
      .bind(1, r.id)
      .bind(2, r.cartridge_id)
      .bind(3, r.owner_id)
      .bind(4, r.name)
      .bind(5, r.approve_members ? 1 : 0)
      .bind(6, r.created_at)
      .run();
  db_.prepare(
         "INSERT INTO room_members (room_id, person_id, status, joined_at) "
         "VALUES (?1, ?2, 'member', ?3)")
      .bind(1, r.id)
      .bind(2, r.owner_id)
      .bind(3, r.created_at)
      .run();
  tx.commit();
}

// Finds rooms in any state, frozen ones included.
std::optional<Room> SqliteRoomStore::find_room(const std::string& room_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string("SELECT ") + kRoomColumns + " FROM rooms r WHERE r.id = ?1");
  st.bind(1, room_id);
  if (!st.step()) return std::nullopt;
  return read_room(st);
}

std::vector<RoomListing> SqliteRoomStore::rooms_of(const std::string& person_id) {
  return room_listings(person_id, false);
}

std::vector<RoomListing> SqliteRoomStore::every_room_of(const std::string& person_id) {
  return room_listings(person_id, true);
}

// Lists every room in which the person has a membership row, pending or full, newest first. Each
// listing carries their status and the counts of members and of pending requests. ?2 is bound as 0
// or 1: with 1 the block test no longer matters, and with 0, rooms whose owner the person blocked
// are left out.
std::vector<RoomListing> SqliteRoomStore::room_listings(const std::string& person_id,
                                                        bool with_blocked_owners) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string("SELECT ") + kRoomColumns +
                        ", m.status, "
                        "(SELECT COUNT(*) FROM room_members x WHERE x.room_id = r.id "
                        "AND x.status = 'member'), "
                        "(SELECT COUNT(*) FROM room_members x WHERE x.room_id = r.id "
                        "AND x.status = 'pending') "
                        "FROM room_members m JOIN rooms r ON r.id = m.room_id "
                        "WHERE m.person_id = ?1 AND (?2 OR NOT EXISTS (SELECT 1 FROM blocks b "
                        "WHERE b.person_id = ?1 AND b.blocked_id = r.owner_id)) "
                        "ORDER BY r.created_at DESC, r.id");
  st.bind(1, person_id).bind(2, with_blocked_owners ? 1 : 0);
  std::vector<RoomListing> out;
  while (st.step()) {
    RoomListing l;
    l.room = read_room(st);
    l.my_status = stored_state<MemberStatus>(st.text(8));
    l.members = st.int64(9);
    l.pending = st.int64(10);
    out.push_back(std::move(l));
  }
  return out;
}

// Returns nullopt when the person has no membership row in the room.
std::optional<MemberStatus> SqliteRoomStore::room_status(const std::string& room_id,
                                                         const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT status FROM room_members WHERE room_id = ?1 AND person_id = ?2");
  st.bind(1, room_id).bind(2, person_id);
  if (!st.step()) return std::nullopt;
  return stored_state<MemberStatus>(st.text(0));
}

// True only when all of these hold: the device belongs to that person and isn't removed, the
// person is a full member (not pending), the room is live, and the person hasn't blocked the
// owner. A device key that belongs to a different person yields false.
bool SqliteRoomStore::may_use_room(const std::string& room_id, const std::string& person_id,
                                   const std::string& device_key) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT 1 FROM devices d JOIN room_members m ON m.person_id = d.person_id "
      "JOIN rooms r ON r.id = m.room_id "
      "WHERE d.key = ?3 AND d.person_id = ?2 AND d.removed_at IS NULL AND m.room_id = ?1 "
      "AND m.status = 'member' AND r.state = 'live' AND NOT EXISTS (SELECT 1 FROM blocks b "
      "WHERE b.person_id = ?2 AND b.blocked_id = r.owner_id)");
  st.bind(1, room_id).bind(2, person_id).bind(3, device_key);
  return st.step();
}

// Only full members are returned, in joining order, with person_id breaking ties.
std::vector<std::string> SqliteRoomStore::room_members(const std::string& room_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT person_id FROM room_members WHERE room_id = ?1 AND status = 'member' "
      "ORDER BY joined_at, person_id");
  st.bind(1, room_id);
  return column_of(st);
}

// Inserts the membership only when none exists; on a conflict the stored status wins. The status
// is read back in the same transaction, so it may differ from the one asked for: asking 'pending'
// when already a member returns member.
MemberStatus SqliteRoomStore::join_room(const std::string& room_id, const std::string& person_id,
                                        MemberStatus status, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  db_.prepare(
         "INSERT INTO room_members (room_id, person_id, status, joined_at) "
         "VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING")
      .bind(1, room_id)
      .bind(2, person_id)
      .bind(3, to_text(status))
      .bind(4, now_ms)
      .run();
  auto st = db_.prepare("SELECT status FROM room_members WHERE room_id = ?1 AND person_id = ?2");
  st.bind(1, room_id).bind(2, person_id);
  st.step();
  MemberStatus now_status = stored_state<MemberStatus>(st.text(0));
  tx.commit();
  return now_status;
}

// Pending requests come oldest first. A person with no row in persons, or with a NULL display
// name, is shown with an empty name.
std::vector<PendingMember> SqliteRoomStore::room_pending(const std::string& room_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT m.person_id, COALESCE(p.display_name, ''), m.joined_at FROM room_members m "
      "LEFT JOIN persons p ON p.id = m.person_id "
      "WHERE m.room_id = ?1 AND m.status = 'pending' ORDER BY m.joined_at, m.person_id");
  st.bind(1, room_id);
  std::vector<PendingMember> out;
  while (st.step()) out.push_back({st.text(0), st.text(1), st.int64(2)});
  return out;
}

// Acts only on a pending request: approving turns it into membership, and denying deletes the row.
// Returns false when no pending row exists, so full members are never changed or removed here.
bool SqliteRoomStore::decide_member(const std::string& room_id, const std::string& person_id,
                                    bool approve) {
  std::lock_guard lock(mutex_);
  db_.prepare(approve ? "UPDATE room_members SET status = 'member' "
                        "WHERE room_id = ?1 AND person_id = ?2 AND status = 'pending'"
                      : "DELETE FROM room_members "
                        "WHERE room_id = ?1 AND person_id = ?2 AND status = 'pending'")
      .bind(1, room_id)
      .bind(2, person_id)
      .run();
  return db_.changes() > 0;
}

// Existing pending requests stay pending whichever way the setting changes.
void SqliteRoomStore::set_room_approval(const std::string& room_id, bool approve_members) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE rooms SET approve_members = ?2 WHERE id = ?1")
      .bind(1, room_id)
      .bind(2, approve_members ? 1 : 0)
      .run();
}

// Leaving also drops the person's notices kept for that room. The return says only whether a
// membership row existed, not whether any notices were removed.
bool SqliteRoomStore::leave_room(const std::string& room_id, const std::string& person_id) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  db_.prepare("DELETE FROM room_members WHERE room_id = ?1 AND person_id = ?2")
      .bind(1, room_id)
      .bind(2, person_id)
      .run();
  bool was_in = db_.changes() > 0;
  db_.prepare("DELETE FROM room_notices WHERE room_id = ?1 AND person_id = ?2")
      .bind(1, room_id)
      .bind(2, person_id)
      .run();
  tx.commit();
  return was_in;
}

// First removes the expired invites of every room. It then keeps only this room's newest max_live
// minus one invites, so that with the new one the room holds at most max_live. Example: with
// max_live 3 and four live codes, the newest two stay and the new one is the third.
void SqliteRoomStore::add_room_invite(const RoomInvite& invite, int64_t now_ms, size_t max_live) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  // Spent codes go as new ones come, so the table holds only live ones.
  db_.prepare("DELETE FROM room_invites WHERE expires_at <= ?1").bind(1, now_ms).run();
  db_.prepare(
         "DELETE FROM room_invites WHERE room_id = ?1 AND code NOT IN (SELECT code FROM "
         "room_invites WHERE room_id = ?1 ORDER BY created_at DESC, code LIMIT ?2)")
      .bind(1, invite.room_id)
      .bind(2, static_cast<int64_t>(max_live) - 1)
      .run();
  db_.prepare(
         "INSERT INTO room_invites (code, room_id, created_at, expires_at) "
         "VALUES (?1, ?2, ?3, ?4)")
      .bind(1, invite.code)
      .bind(2, invite.room_id)
      .bind(3, now_ms)
      .bind(4, invite.expires_at)
      .run();
  tx.commit();
}

// Only unexpired codes are found. An invite whose expires_at equals now_ms is already spent,
// matching the delete in add_room_invite.
std::optional<RoomInvite> SqliteRoomStore::find_room_invite(const std::string& code,
                                                            int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT code, room_id, expires_at FROM room_invites WHERE code = ?1 AND expires_at > ?2");
  st.bind(1, code).bind(2, now_ms);
  if (!st.step()) return std::nullopt;
  return RoomInvite{st.text(0), st.text(1), st.int64(2)};
}

// Rows with a NULL value are deletions, kept so their version number carries on; the listing
// leaves them out.
std::vector<RoomItem> SqliteRoomStore::room_items(const std::string& room_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT key, value, v, by, at FROM room_items WHERE room_id = ?1 AND value IS NOT NULL "
      "ORDER BY key");
  st.bind(1, room_id);
  std::vector<RoomItem> out;
  while (st.step()) {
    out.push_back({st.text(0), st.optional_text(1), st.int64(2), st.text(3), st.int64(4)});
  }
  return out;
}

// Pages through every item the person wrote, across rooms, in (room_id, key) order, deletions
// included. `after` is the last pair of the previous page; compared as a row value, it makes the
// next page start strictly after it.
std::vector<std::pair<std::string, RoomItem>> SqliteRoomStore::room_items_by(
    const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
    size_t limit, size_t max_bytes) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      std::string("SELECT room_id, key, value, v, by, at FROM room_items WHERE by = ?1 ") +
      (after ? "AND (room_id, key) > (?2, ?3) " : "") + "ORDER BY room_id, key");
  st.bind(1, person_id);
  if (after) st.bind(2, after->first).bind(3, after->second);
  std::vector<std::pair<std::string, RoomItem>> out;
  size_t bytes = 0;
  // Stops at limit rows or once bytes has passed max_bytes. The first row is always taken, and the
  // row that crosses max_bytes is kept, so a page can exceed max_bytes by one item. Example:
  // max_bytes 10 with 8-byte items gives two items, 16 bytes.
  while (out.size() < limit && (out.empty() || bytes <= max_bytes) && st.step()) {
    out.push_back(
        {st.text(0), {st.text(1), st.optional_text(2), st.int64(3), st.text(4), st.int64(5)}});
    // Counts the string bytes of the key and the value; a deletion counts only its key.
    bytes += out.back().second.key.size() + out.back().second.value.value_or("").size();
  }
  return out;
}

// Applies every write in one transaction and returns one outcome per write, in the same order.
// Usage is looked up once per room and carried forward, so later writes in the batch see the space
// that earlier ones took or freed.
std::vector<RoomWrite> SqliteRoomStore::put_room_items(const std::vector<RoomItemWrite>& writes) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  std::map<std::string, std::optional<RoomUsage>> rooms;  // nullopt: the room isn't live
  std::vector<RoomWrite> out;
  out.reserve(writes.size());
  for (const auto& w : writes) {
    auto room = rooms.find(w.room_id);
    if (room == rooms.end()) room = rooms.emplace(w.room_id, room_usage_locked(w.room_id)).first;
    out.push_back(put_room_item_locked(w, room->second));
  }
  tx.commit();
  return out;
}

// Returns nullopt for a room that is missing or not live. Otherwise it returns the count of items
// that hold a value and the total size of those values.
std::optional<RoomUsage> SqliteRoomStore::room_usage_locked(const std::string& room_id) {
  auto live = db_.prepare("SELECT 1 FROM rooms WHERE id = ?1 AND state = 'live'");
  live.bind(1, room_id);
  if (!live.step()) return std::nullopt;
  // Bytes, as the capacity and new values are counted (LENGTH of a text counts characters).
  auto usage = db_.prepare(
      "SELECT COUNT(*), COALESCE(SUM(LENGTH(CAST(value AS BLOB))), 0) FROM room_items "
      "WHERE room_id = ?1 AND value IS NOT NULL");
  usage.bind(1, room_id);
  // An aggregate without GROUP BY always yields one row, so the step isn't checked.
  usage.step();
  return RoomUsage{usage.int64(0), usage.int64(1)};
}

// Reads the current row first so the new version is one above it; an unknown key starts at 0 and
// is written as version 1. The result is kPaused when the room isn't live, kUnchanged when
// deleting a key with no value, kFull when the value won't fit, and otherwise kWritten. Only
// kWritten changes the table and the usage.
RoomWrite SqliteRoomStore::put_room_item_locked(const RoomItemWrite& w,
                                                std::optional<RoomUsage>& usage) {
  auto old = db_.prepare("SELECT value, v, by, at FROM room_items WHERE room_id = ?1 AND key = ?2");
  old.bind(1, w.room_id).bind(2, w.key);
  bool existed = old.step();
  RoomItem last{w.key, std::nullopt, 0, w.by, w.now_ms};
  if (existed) last = {w.key, old.optional_text(0), old.int64(1), old.text(2), old.int64(3)};
  if (!usage) return {RoomWrite::Outcome::kPaused, last};
  // Deleting an absent or already deleted key writes nothing and leaves the version as it was.
  if (!w.value && !last.value) return {RoomWrite::Outcome::kUnchanged, last};
  RoomItem item{w.key, w.value, last.v + 1, w.by, w.now_ms};
  // Only a new value is checked against capacity; deletions skip the check.
  if (w.value && !usage->fits(last.value, *w.value, w.capacity)) {
    // The refused item is returned with the version it would have had, and nothing is stored.
    return {RoomWrite::Outcome::kFull, item};
  }
  // A deletion stores a NULL value instead of removing the row, so the version keeps counting up
  // if the key is written again.
  db_.prepare(
         "INSERT INTO room_items (room_id, key, value, v, by, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
         "ON CONFLICT (room_id, key) DO UPDATE SET value = ?3, v = ?4, by = ?5, at = ?6")
      .bind(1, w.room_id)
      .bind(2, w.key)
      .bind(3, w.value)
      .bind(4, item.v)
      .bind(5, w.by)
      .bind(6, w.now_ms)
      .run();
  // Keeps the carried usage in step with the table for the later writes in the batch.
  usage->replace(last.value, w.value);
  return {RoomWrite::Outcome::kWritten, item};
}

bool SqliteRoomStore::add_room_reminder(const RoomReminder& m, size_t max_per_room,
                                        size_t max_per_member) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  auto count = db_.prepare(
      "SELECT COUNT(*), COALESCE(SUM(by = ?2), 0) FROM room_reminders WHERE room_id = ?1");
  count.bind(1, m.room_id).bind(2, m.by);
  count.step();
  if (static_cast<size_t>(count.int64(0)) >= max_per_room ||
      static_cast<size_t>(count.int64(1)) >= max_per_member) {
    return false;
  }
  db_.prepare(
         "INSERT INTO room_reminders (id, room_id, at, title, body, by, created_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind(1, m.id)
      .bind(2, m.room_id)
      .bind(3, m.at)
      .bind(4, m.title)
      .bind(5, m.body)
      .bind(6, m.by)
      .bind(7, m.created_at)
      .run();
  tx.commit();
  return true;
}

namespace {

// The m alias lets due_reminders join rooms r. read_reminders reads the columns by position in
// this order.
constexpr const char* kReminderSelect =
    "SELECT m.id, m.room_id, m.at, m.title, m.body, m.by, m.created_at FROM room_reminders m ";

std::vector<RoomReminder> read_reminders(SqliteStatement& st) {
  std::vector<RoomReminder> out;
  while (st.step()) {
    out.push_back(
        {st.text(0), st.text(1), st.int64(2), st.text(3), st.text(4), st.text(5), st.int64(6)});
  }
  return out;
}

constexpr const char* kNoticeSelect =
    "SELECT n.room_id, n.from_id, n.title, n.body, n.reminder_id, n.created_at, n.expires_at "
    "FROM room_notices n ";

std::vector<RoomNotice> read_notices(SqliteStatement& st) {
  std::vector<RoomNotice> out;
  while (st.step()) {
    out.push_back(
        {st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.int64(5), st.int64(6)});
  }
  return out;
}

}  // namespace

std::vector<RoomReminder> SqliteRoomStore::room_reminders(const std::string& room_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kReminderSelect) + "WHERE m.room_id = ?1 ORDER BY m.at, m.id");
  st.bind(1, room_id);
  return read_reminders(st);
}

std::vector<RoomReminder> SqliteRoomStore::room_reminders_by(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kReminderSelect) + "WHERE m.by = ?1 ORDER BY m.at, m.id");
  st.bind(1, person_id);
  return read_reminders(st);
}

// Matches on both the id and the room, so an id from another room removes nothing and returns
// false.
bool SqliteRoomStore::remove_room_reminder(const std::string& room_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  db_.prepare("DELETE FROM room_reminders WHERE id = ?1 AND room_id = ?2")
      .bind(1, id)
      .bind(2, room_id)
      .run();
  return db_.changes() > 0;
}

// Returns the earliest reminder time in a live room, or nullopt when there is none. Reminders in
// frozen rooms are neither counted here nor returned by due_reminders; they stay until the room is
// thawed or deleted.
std::optional<int64_t> SqliteRoomStore::next_reminder_at() {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT MIN(m.at) FROM room_reminders m JOIN rooms r ON r.id = m.room_id "
      "WHERE r.state = 'live'");
  st.step();
  return st.optional_int64(0);
}

// A reminder is due at or before now_ms. At most limit are returned, oldest first, and they stay
// in the table until fire_room_reminder removes each one.
std::vector<RoomReminder> SqliteRoomStore::due_reminders(int64_t now_ms, size_t limit) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kReminderSelect) +
                        "JOIN rooms r ON r.id = m.room_id WHERE m.at <= ?1 AND r.state = 'live' "
                        "ORDER BY m.at, m.id LIMIT ?2");
  st.bind(1, now_ms).bind(2, static_cast<int64_t>(limit));
  return read_reminders(st);
}

// First drops the notices of every person and room that have expired as of this notice's time.
// Then it stores one copy per listed person and trims that person's notices for the room to the
// newest max_kept by id. The caller holds the lock and a transaction.
void SqliteRoomStore::keep_room_notice_locked(const RoomNotice& n,
                                              const std::vector<std::string>& persons,
                                              size_t max_kept) {
  db_.prepare("DELETE FROM room_notices WHERE expires_at <= ?1").bind(1, n.created_at).run();
  for (const auto& person : persons) {
    db_.prepare(
           "INSERT INTO room_notices (room_id, person_id, from_id, title, body, reminder_id, "
           "created_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind(1, n.room_id)
        .bind(2, person)
        .bind(3, n.from)
        .bind(4, n.title)
        .bind(5, n.body)
        .bind(6, n.reminder_id)
        .bind(7, n.created_at)
        .bind(8, n.expires_at)
        .run();
    // The newest `max_kept` stay: a flood of notifications can't grow what one person keeps.
    db_.prepare(
           "DELETE FROM room_notices WHERE person_id = ?1 AND room_id = ?2 AND id NOT IN "
           "(SELECT id FROM room_notices WHERE person_id = ?1 AND room_id = ?2 "
           "ORDER BY id DESC LIMIT ?3)")
        .bind(1, person)
        .bind(2, n.room_id)
        .bind(3, static_cast<int64_t>(max_kept))
        .run();
  }
}

// The reminder is deleted first so it fires only once: if another call already removed it, no rows
// change, nothing is written and false is returned. Notices go only to the persons in `absent`.
bool SqliteRoomStore::fire_room_reminder(const std::string& id, const RoomNotice& notice,
                                         const std::vector<std::string>& absent, size_t max_kept) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  db_.prepare("DELETE FROM room_reminders WHERE id = ?1").bind(1, id).run();
  if (db_.changes() == 0) return false;
  keep_room_notice_locked(notice, absent, max_kept);
  tx.commit();
  return true;
}

void SqliteRoomStore::keep_room_notice(const RoomNotice& notice,
                                       const std::vector<std::string>& persons, size_t max_kept) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  keep_room_notice_locked(notice, persons, max_kept);
  tx.commit();
}

// Returns the person's unexpired notices for the room, oldest first, leaving out those from
// senders they blocked. It then deletes all their notices for that room, the expired and blocked
// ones included, so each notice is handed out at most once.
std::vector<RoomNotice> SqliteRoomStore::take_room_notices(const std::string& room_id,
                                                           const std::string& person_id,
                                                           int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  auto st = db_.prepare(
      std::string(kNoticeSelect) +
      "WHERE n.person_id = ?1 AND n.room_id = ?2 AND n.expires_at > ?3 "
      "AND NOT EXISTS (SELECT 1 FROM blocks b WHERE b.person_id = ?1 AND b.blocked_id = n.from_id) "
      "ORDER BY n.id");
  st.bind(1, person_id).bind(2, room_id).bind(3, now_ms);
  auto out = read_notices(st);
  db_.prepare("DELETE FROM room_notices WHERE person_id = ?1 AND room_id = ?2")
      .bind(1, person_id)
      .bind(2, room_id)
      .run();
  tx.commit();
  return out;
}

// Reads without deleting, and without the expiry and block filters that take_room_notices applies.
std::vector<RoomNotice> SqliteRoomStore::room_notices_for(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kNoticeSelect) + "WHERE n.person_id = ?1 ORDER BY n.id");
  st.bind(1, person_id);
  return read_notices(st);
}

// Freezes only the owner's live rooms and returns the ids that changed. Rooms already frozen keep
// their earlier delete_after.
std::vector<std::string> SqliteRoomStore::freeze_rooms_of(const std::string& owner_id,
                                                          int64_t delete_after_ms) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "UPDATE rooms SET state = 'frozen', delete_after = ?2 "
      "WHERE owner_id = ?1 AND state = 'live' RETURNING id");
  st.bind(1, owner_id).bind(2, delete_after_ms);
  return column_of(st);
}

// Thaws only frozen rooms, clears their deletion time and returns the ids that changed.
std::vector<std::string> SqliteRoomStore::thaw_rooms_of(const std::string& owner_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "UPDATE rooms SET state = 'live', delete_after = NULL "
      "WHERE owner_id = ?1 AND state = 'frozen' RETURNING id");
  st.bind(1, owner_id);
  return column_of(st);
}

// Deletes each frozen room whose delete_after has passed, with all its rows, in one transaction,
// and returns how many. The ids are collected before deleting, so the select has finished stepping
// before any room goes.
int SqliteRoomStore::delete_expired_rooms(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  auto select = db_.prepare("SELECT id FROM rooms WHERE state = 'frozen' AND delete_after <= ?1");
  select.bind(1, now_ms);
  auto ids = column_of(select);
  for (const auto& id : ids) delete_room_locked(id);
  tx.commit();
  return static_cast<int>(ids.size());
}

}  // namespace qb
