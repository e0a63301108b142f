// PostgresRoomStore: live rooms, their members, invites and shared data.
#include "storage/postgres/room_store.h"
#include "storage/stored_state.h"

#include <map>

namespace qb {
namespace {

// The eight room columns, under alias r, in read_room's order; room_listings appends its own at
// indexes 8 to 10.
constexpr const char* kRoomColumns =
    "r.id, r.cartridge_id, r.owner_id, r.name, r.approve_members, r.state, r.delete_after, "
    "r.created_at";

// approve_members is stored as an INTEGER and reads true when nonzero; delete_after is set by
// freeze_rooms_of and cleared by thaw_rooms_of.
Room read_room(const PgResult& q, int row) {
  Room r;
  r.id = q.text(row, 0);
  r.cartridge_id = q.text(row, 1);
  r.owner_id = q.text(row, 2);
  r.name = q.text(row, 3);
  r.approve_members = q.int64(row, 4) != 0;
  r.state = stored_state<RoomState>(q.text(row, 5));
  r.delete_after = q.optional_int64(row, 6);
  r.created_at = q.int64(row, 7);
  return r;
}

// The first column of each row as text, in result order.
std::vector<std::string> column_of(const PgResult& r) {
  std::vector<std::string> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, 0));
  return out;
}

}  // namespace

// Removes the room's items, reminders, notices, invites and memberships, then the room itself, on
// the caller's connection, so it joins whatever transaction the caller runs.
void PostgresRoomStore::delete_room_on(PgConnection& c, const std::string& room_id) {
  for (const char* sql :
       {"DELETE FROM room_items WHERE room_id = $1",
        "DELETE FROM room_reminders WHERE room_id = $1",
        "DELETE FROM room_notices WHERE room_id = $1",
        "DELETE FROM room_invites WHERE room_id = $1",
        "DELETE FROM room_members WHERE room_id = $1", "DELETE FROM rooms WHERE id = $1"}) {
    c.run(sql, PgParams().add(room_id));
  }
}

// The room and its owner's 'member' row go in one transaction, so both are stored or neither.
void PostgresRoomStore::create_room(const Room& r) {
  transaction([&](PgConnection& c) {
    c.run(
        "INSERT INTO rooms (id, cartridge_id, owner_id, name, approve_members, state, "
        "created_at) VALUES ($1, $2, $3, $4, $5, 'live', $6)",
        PgParams()
            .add(r.id)
            .add(r.cartridge_id)
            .add(r.owner_id)
            .add(r.name)
            .add(r.approve_members)
            .add(r.created_at));
    c.run(
        "INSERT INTO room_members (room_id, person_id, status, joined_at) "
        "VALUES ($1, $2, 'member', $3)",
        PgParams().add(r.id).add(r.owner_id).add(r.created_at));
  });
}

std::optional<Room> PostgresRoomStore::find_room(const std::string& room_id) {
  auto r = run(std::string("SELECT ") + kRoomColumns + " FROM rooms r WHERE r.id = $1",
               PgParams().add(room_id));
  if (!r.rows()) return std::nullopt;
  return read_room(r, 0);
}

std::vector<RoomListing> PostgresRoomStore::rooms_of(const std::string& person_id) {
  return room_listings(person_id, false);
}

std::vector<RoomListing> PostgresRoomStore::every_room_of(const std::string& person_id) {
  return room_listings(person_id, true);
}

// Lists every room the person has a membership row in, whatever its status. Each comes with the
// person's own status and counts of members and pending members from correlated subqueries. Unless
// with_blocked_owners is set, rooms whose owner the person has blocked are left out. Newest rooms
// come first, with id breaking ties.
std::vector<RoomListing> PostgresRoomStore::room_listings(const std::string& person_id,
                                                          bool with_blocked_owners) {
  auto r = run(std::string("SELECT ") + kRoomColumns +
                   ", m.status, "
                   "(SELECT COUNT(*) FROM room_members x WHERE x.room_id = r.id "
                   "AND x.status = 'member'), "
                   "(SELECT COUNT(*) FROM room_members x WHERE x.room_id = r.id "
                   "AND x.status = 'pending') "
                   "FROM room_members m JOIN rooms r ON r.id = m.room_id "
                   "WHERE m.person_id = $1 AND ($2 = 1 OR NOT EXISTS (SELECT 1 FROM blocks b "
                   "WHERE b.person_id = $1 AND b.blocked_id = r.owner_id)) "
                   "ORDER BY r.created_at DESC, r.id",
               PgParams().add(person_id).add(with_blocked_owners));
  std::vector<RoomListing> out;
  for (int i = 0; i < r.rows(); ++i) {
    RoomListing l;
    l.room = read_room(r, i);
    l.my_status = stored_state<MemberStatus>(r.text(i, 8));
    l.members = r.int64(i, 9);
    l.pending = r.int64(i, 10);
    out.push_back(std::move(l));
  }
  return out;
}

std::optional<MemberStatus> PostgresRoomStore::room_status(const std::string& room_id,
                                                           const std::string& person_id) {
  auto r = run("SELECT status FROM room_members WHERE room_id = $1 AND person_id = $2",
               PgParams().add(room_id).add(person_id));
  if (!r.rows()) return std::nullopt;
  return stored_state<MemberStatus>(r.text(0, 0));
}

// True only when the device belongs to the person and isn't removed, the person is a full member
// rather than pending, the room is live, and the person hasn't blocked its owner; any failed
// condition gives no row.
bool PostgresRoomStore::may_use_room(const std::string& room_id, const std::string& person_id,
                                     const std::string& device_key) {
  return run("SELECT 1 FROM devices d JOIN room_members m ON m.person_id = d.person_id "
             "JOIN rooms r ON r.id = m.room_id "
             "WHERE d.key = $3 AND d.person_id = $2 AND d.removed_at IS NULL AND m.room_id = $1 "
             "AND m.status = 'member' AND r.state = 'live' AND NOT EXISTS (SELECT 1 FROM blocks b "
             "WHERE b.person_id = $2 AND b.blocked_id = r.owner_id)",
             PgParams().add(room_id).add(person_id).add(device_key))
             .rows() > 0;
}

// Full members only, earliest joiner first.
std::vector<std::string> PostgresRoomStore::room_members(const std::string& room_id) {
  return column_of(
      run("SELECT person_id FROM room_members WHERE room_id = $1 AND status = 'member' "
          "ORDER BY joined_at, person_id",
          PgParams().add(room_id)));
}

// An existing membership is kept as it is, so the status returned is the stored one: a member who
// joins again asking for pending still gets member back. The SELECT reads the row that was already
// there or was just inserted.
MemberStatus PostgresRoomStore::join_room(const std::string& room_id, const std::string& person_id,
                                          MemberStatus status, int64_t now_ms) {
  return transaction([&](PgConnection& c) {
    c.run(
        "INSERT INTO room_members (room_id, person_id, status, joined_at) "
        "VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING",
        PgParams().add(room_id).add(person_id).add(to_text(status)).add(now_ms));
    return stored_state<MemberStatus>(
        c.run("SELECT status FROM room_members WHERE room_id = $1 AND person_id = $2",
              PgParams().add(room_id).add(person_id))
            .text(0, 0));
  });
}

// LEFT JOIN keeps a pending member who has no persons row, with an empty display name; the oldest
// requests come first.
std::vector<PendingMember> PostgresRoomStore::room_pending(const std::string& room_id) {
  auto r =
      run("SELECT m.person_id, COALESCE(p.display_name, ''), m.joined_at FROM room_members m "
          "LEFT JOIN persons p ON p.id = m.person_id "
          "WHERE m.room_id = $1 AND m.status = 'pending' ORDER BY m.joined_at, m.person_id",
          PgParams().add(room_id));
  std::vector<PendingMember> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1), r.int64(i, 2)});
  return out;
}

// Acts only on pending rows: approving makes the row a member, refusing deletes it. Returns false
// when there was no pending row, as for someone already a member.
bool PostgresRoomStore::decide_member(const std::string& room_id, const std::string& person_id,
                                      bool approve) {
  return run(approve ? "UPDATE room_members SET status = 'member' "
                       "WHERE room_id = $1 AND person_id = $2 AND status = 'pending'"
                     : "DELETE FROM room_members "
                       "WHERE room_id = $1 AND person_id = $2 AND status = 'pending'",
             PgParams().add(room_id).add(person_id))
             .affected() > 0;
}

void PostgresRoomStore::set_room_approval(const std::string& room_id, bool approve_members) {
  run("UPDATE rooms SET approve_members = $2 WHERE id = $1",
      PgParams().add(room_id).add(approve_members));
}

// Removes the membership and the person's notices in that room together; the result says whether a
// membership existed, and the notices go either way.
bool PostgresRoomStore::leave_room(const std::string& room_id, const std::string& person_id) {
  return transaction([&](PgConnection& c) {
    bool was_in = c.run("DELETE FROM room_members WHERE room_id = $1 AND person_id = $2",
                        PgParams().add(room_id).add(person_id))
                      .affected() > 0;
    c.run("DELETE FROM room_notices WHERE room_id = $1 AND person_id = $2",
          PgParams().add(room_id).add(person_id));
    return was_in;
  });
}

// Expired codes across all rooms are deleted first. The room then keeps only its newest max_live -
// 1 codes, so the insert brings it to at most max_live: with max_live 3 and three live codes, the
// oldest one is deleted before the new one goes in.
void PostgresRoomStore::add_room_invite(const RoomInvite& invite, int64_t now_ms, size_t max_live) {
  transaction([&](PgConnection& c) {
    // Spent codes go as new ones come, so the table holds only live ones.
    c.run("DELETE FROM room_invites WHERE expires_at <= $1", PgParams().add(now_ms));
    c.run(
        "DELETE FROM room_invites WHERE room_id = $1 AND code NOT IN (SELECT code FROM "
        "room_invites WHERE room_id = $1 ORDER BY created_at DESC, code LIMIT $2)",
        PgParams().add(invite.room_id).add(static_cast<int64_t>(max_live) - 1));
    c.run(
        "INSERT INTO room_invites (code, room_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
        PgParams().add(invite.code).add(invite.room_id).add(now_ms).add(invite.expires_at));
  });
}

// An invite whose expires_at equals now_ms counts as expired here, as it does in add_room_invite's
// purge.
std::optional<RoomInvite> PostgresRoomStore::find_room_invite(const std::string& code,
                                                              int64_t now_ms) {
  auto r =
      run("SELECT code, room_id, expires_at FROM room_invites WHERE code = $1 AND expires_at > $2",
          PgParams().add(code).add(now_ms));
  if (!r.rows()) return std::nullopt;
  return RoomInvite{r.text(0, 0), r.text(0, 1), r.int64(0, 2)};
}

// A deleted item stays as a row with a NULL value, keeping its v; this listing leaves such rows
// out.
std::vector<RoomItem> PostgresRoomStore::room_items(const std::string& room_id) {
  auto r =
      run("SELECT key, value, v, by, at FROM room_items WHERE room_id = $1 "
          "AND value IS NOT NULL ORDER BY key",
          PgParams().add(room_id));
  std::vector<RoomItem> out;
  for (int i = 0; i < r.rows(); ++i) {
    out.push_back(
        {r.text(i, 0), r.optional_text(i, 1), r.int64(i, 2), r.text(i, 3), r.int64(i, 4)});
  }
  return out;
}

// Pages through everything the person wrote across rooms, deleted items included, in (room_id,
// key) order; with after set, the row comparison resumes strictly past that pair. The second
// argument sizes a row as the bytes of its key plus its value.
std::vector<std::pair<std::string, RoomItem>> PostgresRoomStore::room_items_by(
    const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
    size_t limit, size_t max_bytes) {
  auto r = keyed_page(
      "room_id, key, value, v, by, at", "octet_length(key) + COALESCE(octet_length(value), 0)",
      std::string("FROM room_items WHERE by = $1 ") +
          (after ? "AND (room_id, key) > ($3, $4) " : "") + "ORDER BY room_id, key LIMIT $2",
      person_id, after, limit, max_bytes);
  std::vector<std::pair<std::string, RoomItem>> out;
  for (int i = 0; i < r.rows(); ++i) {
    out.push_back(
        {r.text(i, 0),
         {r.text(i, 1), r.optional_text(i, 2), r.int64(i, 3), r.text(i, 4), r.int64(i, 5)}});
  }
  return out;
}

// Runs the whole batch in one transaction and reads each room's usage only once. The map keeps
// that usage, so put_room_item_on's changes to it are seen by later writes to the same room in the
// batch. Outcomes come back in the order of the writes.
std::vector<RoomWrite> PostgresRoomStore::put_room_items(const std::vector<RoomItemWrite>& writes) {
  return transaction([&](PgConnection& c) {
    std::map<std::string, std::optional<RoomUsage>> rooms;  // nullopt: the room isn't live
    std::vector<RoomWrite> out;
    out.reserve(writes.size());
    for (const auto& w : writes) {
      auto room = rooms.find(w.room_id);
      if (room == rooms.end()) room = rooms.emplace(w.room_id, room_usage_on(c, w.room_id)).first;
      out.push_back(put_room_item_on(c, w, room->second));
    }
    return out;
  });
}

// Returns nullopt when the room is missing or not live; otherwise the count and byte total of its
// non-deleted items.
std::optional<RoomUsage> PostgresRoomStore::room_usage_on(PgConnection& c,
                                                          const std::string& room_id) {
  if (!c.run("SELECT 1 FROM rooms WHERE id = $1 AND state = 'live'", PgParams().add(room_id))
           .rows()) {
    return std::nullopt;
  }
  // Bytes, as the capacity and new values are counted (length() counts characters).
  auto usage = c.run(
      "SELECT COUNT(*), COALESCE(SUM(octet_length(value)), 0) FROM room_items "
      "WHERE room_id = $1 AND value IS NOT NULL",
      PgParams().add(room_id));
  return RoomUsage{usage.int64(0, 0), usage.int64(0, 1)};
}

// With no existing row, last starts with no value and v 0. A room that isn't live gives kPaused,
// with nothing written. Deleting a key that has no value gives kUnchanged. A value that
// usage->fits rejects gives kFull, with the item that would have been written. Otherwise the row
// is upserted with v one past the last, and a delete writes a NULL value so that v keeps counting:
// a key at v 4 that is deleted goes to v 5, and rewriting it takes it to v 6.
RoomWrite PostgresRoomStore::put_room_item_on(PgConnection& c, const RoomItemWrite& w,
                                              std::optional<RoomUsage>& usage) {
  auto old = c.run("SELECT value, v, by, at FROM room_items WHERE room_id = $1 AND key = $2",
                   PgParams().add(w.room_id).add(w.key));
  RoomItem last{w.key, std::nullopt, 0, w.by, w.now_ms};
  if (old.rows())
    last = {w.key, old.optional_text(0, 0), old.int64(0, 1), old.text(0, 2), old.int64(0, 3)};
  if (!usage) return {RoomWrite::Outcome::kPaused, last};
  if (!w.value && !last.value) return {RoomWrite::Outcome::kUnchanged, last};
  RoomItem item{w.key, w.value, last.v + 1, w.by, w.now_ms};
  if (w.value && !usage->fits(last.value, *w.value, w.capacity)) {
    return {RoomWrite::Outcome::kFull, item};
  }
  c.run(
      "INSERT INTO room_items (room_id, key, value, v, by, at) VALUES ($1, $2, $3, $4, $5, $6) "
      "ON CONFLICT (room_id, key) DO UPDATE SET value = EXCLUDED.value, v = EXCLUDED.v, "
      "by = EXCLUDED.by, at = EXCLUDED.at",
      PgParams().add(w.room_id).add(w.key).add(w.value).add(item.v).add(w.by).add(w.now_ms));
  // Updates the cached usage so the next write to this room in the batch is checked against it.
  usage->replace(last.value, w.value);
  return {RoomWrite::Outcome::kWritten, item};
}

namespace {

// Column order matches read_reminders; the alias m lets callers join rooms.
constexpr const char* kReminderSelect =
    "SELECT m.id, m.room_id, m.at, m.title, m.body, m.by, m.created_at FROM room_reminders m ";

std::vector<RoomReminder> read_reminders(const PgResult& r) {
  std::vector<RoomReminder> out;
  for (int i = 0; i < r.rows(); ++i) {
    out.push_back({r.text(i, 0), r.text(i, 1), r.int64(i, 2), r.text(i, 3), r.text(i, 4),
                   r.text(i, 5), r.int64(i, 6)});
  }
  return out;
}

// Column order matches read_notices; the id is not selected.
constexpr const char* kNoticeSelect =
    "SELECT n.room_id, n.from_id, n.title, n.body, n.reminder_id, n.created_at, n.expires_at "
    "FROM room_notices n ";

std::vector<RoomNotice> read_notices(const PgResult& r) {
  std::vector<RoomNotice> out;
  for (int i = 0; i < r.rows(); ++i) {
    out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4),
                   r.int64(i, 5), r.int64(i, 6)});
  }
  return out;
}

}  // namespace

// Counts the room's reminders and this member's own in one query, and either reaching its limit
// refuses the new one: with max_per_room 10 and ten already set, it returns false and inserts
// nothing.
bool PostgresRoomStore::add_room_reminder(const RoomReminder& m, size_t max_per_room,
                                          size_t max_per_member) {
  return transaction([&](PgConnection& c) {
    auto count = c.run(
        "SELECT COUNT(*), COUNT(*) FILTER (WHERE by = $2) FROM room_reminders "
        "WHERE room_id = $1",
        PgParams().add(m.room_id).add(m.by));
    if (static_cast<size_t>(count.int64(0, 0)) >= max_per_room ||
        static_cast<size_t>(count.int64(0, 1)) >= max_per_member) {
      return false;
    }
    c.run(
        "INSERT INTO room_reminders (id, room_id, at, title, body, by, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7)",
        PgParams().add(m.id).add(m.room_id).add(m.at).add(m.title).add(m.body).add(m.by).add(
            m.created_at));
    return true;
  });
}

// Ordered by time, with id breaking ties.
std::vector<RoomReminder> PostgresRoomStore::room_reminders(const std::string& room_id) {
  return read_reminders(
      run(std::string(kReminderSelect) + "WHERE m.room_id = $1 ORDER BY m.at, m.id",
          PgParams().add(room_id)));
}

std::vector<RoomReminder> PostgresRoomStore::room_reminders_by(const std::string& person_id) {
  return read_reminders(run(std::string(kReminderSelect) + "WHERE m.by = $1 ORDER BY m.at, m.id",
                            PgParams().add(person_id)));
}

bool PostgresRoomStore::remove_room_reminder(const std::string& room_id, const std::string& id) {
  return run("DELETE FROM room_reminders WHERE id = $1 AND room_id = $2",
             PgParams().add(id).add(room_id))
             .affected() > 0;
}

// MIN over no rows still gives one row, holding NULL, which reads as no value. Reminders in rooms
// that aren't live are left out, and due_reminders skips them too.
std::optional<int64_t> PostgresRoomStore::next_reminder_at() {
  return run("SELECT MIN(m.at) FROM room_reminders m JOIN rooms r ON r.id = m.room_id "
             "WHERE r.state = 'live'")
      .optional_int64(0, 0);
}

// Due reminders of live rooms only, earliest first, at most limit of them.
std::vector<RoomReminder> PostgresRoomStore::due_reminders(int64_t now_ms, size_t limit) {
  return read_reminders(run(std::string(kReminderSelect) +
                                "JOIN rooms r ON r.id = m.room_id WHERE m.at <= $1 AND "
                                "r.state = 'live' ORDER BY m.at, m.id LIMIT $2",
                            PgParams().add(now_ms).add(static_cast<int64_t>(limit))));
}

// Runs on the caller's connection. It first deletes every expired notice in all rooms, using the
// notice's created_at as the time. Each person then gets a copy, after which only their newest
// max_kept in the room remain, ordered by the growing id: with max_kept 2 and ids 5 and 7 kept,
// inserting 9 deletes 5.
void PostgresRoomStore::keep_room_notice_on(PgConnection& c, const RoomNotice& n,
                                            const std::vector<std::string>& persons,
                                            size_t max_kept) {
  c.run("DELETE FROM room_notices WHERE expires_at <= $1", PgParams().add(n.created_at));
  for (const auto& person : persons) {
    c.run(
        "INSERT INTO room_notices (room_id, person_id, from_id, title, body, reminder_id, "
        "created_at, expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        PgParams()
            .add(n.room_id)
            .add(person)
            .add(n.from)
            .add(n.title)
            .add(n.body)
            .add(n.reminder_id)
            .add(n.created_at)
            .add(n.expires_at));
    // The newest `max_kept` stay: a flood of notifications can't grow what one person keeps.
    c.run(
        "DELETE FROM room_notices WHERE person_id = $1 AND room_id = $2 AND id NOT IN "
        "(SELECT id FROM room_notices WHERE person_id = $1 AND room_id = $2 "
        "ORDER BY id DESC LIMIT $3)",
        PgParams().add(person).add(n.room_id).add(static_cast<int64_t>(max_kept)));
  }
}

// Notices go only to the persons in absent, and only when this call deleted the reminder. The
// delete and the notices commit together, so a loser returns false with nothing written.
bool PostgresRoomStore::fire_room_reminder(const std::string& id, const RoomNotice& notice,
                                           const std::vector<std::string>& absent,
                                           size_t max_kept) {
  // Deleting it decides: of instances firing the same reminder at once, one wins.
  return transaction([&](PgConnection& c) {
    if (c.run("DELETE FROM room_reminders WHERE id = $1", PgParams().add(id)).affected() == 0) {
      return false;
    }
    keep_room_notice_on(c, notice, absent, max_kept);
    return true;
  });
}

// Does the notice part of fire_room_reminder, in a transaction of its own.
void PostgresRoomStore::keep_room_notice(const RoomNotice& notice,
                                         const std::vector<std::string>& persons, size_t max_kept) {
  transaction([&](PgConnection& c) { keep_room_notice_on(c, notice, persons, max_kept); });
}

// Returns the person's unexpired notices in the room, oldest first, leaving out those from senders
// the person has blocked. It then deletes all their notices in the room, so expired and blocked
// ones are dropped unread.
std::vector<RoomNotice> PostgresRoomStore::take_room_notices(const std::string& room_id,
                                                             const std::string& person_id,
                                                             int64_t now_ms) {
  return transaction([&](PgConnection& c) {
    auto out = read_notices(
        c.run(std::string(kNoticeSelect) +
                  "WHERE n.person_id = $1 AND n.room_id = $2 AND n.expires_at > $3 AND NOT EXISTS "
                  "(SELECT 1 FROM blocks b WHERE b.person_id = $1 AND b.blocked_id = n.from_id) "
                  "ORDER BY n.id",
              PgParams().add(person_id).add(room_id).add(now_ms)));
    c.run("DELETE FROM room_notices WHERE person_id = $1 AND room_id = $2",
          PgParams().add(person_id).add(room_id));
    return out;
  });
}

// Every room's notices for the person, in insertion order, with no expiry or block filter.
std::vector<RoomNotice> PostgresRoomStore::room_notices_for(const std::string& person_id) {
  return read_notices(run(std::string(kNoticeSelect) + "WHERE n.person_id = $1 ORDER BY n.id",
                          PgParams().add(person_id)));
}

// Freezes only live rooms, so a room already frozen keeps its earlier deadline; returns the ids it
// changed.
std::vector<std::string> PostgresRoomStore::freeze_rooms_of(const std::string& owner_id,
                                                            int64_t delete_after_ms) {
  return column_of(
      run("UPDATE rooms SET state = 'frozen', delete_after = $2 "
          "WHERE owner_id = $1 AND state = 'live' RETURNING id",
          PgParams().add(owner_id).add(delete_after_ms)));
}

// Thaws frozen rooms and clears their deadline; returns the ids it changed.
std::vector<std::string> PostgresRoomStore::thaw_rooms_of(const std::string& owner_id) {
  return column_of(
      run("UPDATE rooms SET state = 'live', delete_after = NULL "
          "WHERE owner_id = $1 AND state = 'frozen' RETURNING id",
          PgParams().add(owner_id)));
}

// A frozen room with a NULL delete_after never matches. All matching rooms and their rows go in
// one transaction, and the count returned is of rooms deleted.
int PostgresRoomStore::delete_expired_rooms(int64_t now_ms) {
  return transaction([&](PgConnection& c) {
    auto ids = column_of(c.run("SELECT id FROM rooms WHERE state = 'frozen' AND delete_after <= $1",
                               PgParams().add(now_ms)));
    for (const auto& id : ids) delete_room_on(c, id);
    return static_cast<int>(ids.size());
  });
}

}  // namespace qb
