// Live rooms in the PostgreSQL store: members, invites, shared data, reminders and notices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/postgres/pg_session.h"
#include "storage/room_store.h"
#include "storage/room_usage.h"

namespace qb {

// Implements RoomStore over PostgreSQL. PgSession is inherited privately, so its query and
// transaction helpers serve this class's own methods and are not part of the RoomStore interface
// that callers see.
class PostgresRoomStore : public RoomStore, private PgSession {
 public:
  explicit PostgresRoomStore(PgPool& pool) : PgSession(pool) {}

  void create_room(const Room& room) override;
  std::optional<Room> find_room(const std::string& room_id) override;
  // Returns listings for one person. The private room_listings below takes a flag for whether
  // rooms with blocked owners are included.
  std::vector<RoomListing> rooms_of(const std::string& person_id) override;
  std::vector<RoomListing> every_room_of(const std::string& person_id) override;
  // Decides room access from the room, the person and the device key together, so a person's
  // removed or unknown device can be judged apart from the person.
  bool may_use_room(const std::string& room_id, const std::string& person_id,
                    const std::string& device_key) override;
  std::optional<MemberStatus> room_status(const std::string& room_id,
                                          const std::string& person_id) override;
  std::vector<std::string> room_members(const std::string& room_id) override;
  // Takes the requested status and returns a MemberStatus, so the status actually stored can
  // differ from the one asked for.
  MemberStatus join_room(const std::string& room_id, const std::string& person_id,
                         MemberStatus status, int64_t now_ms) override;
  std::vector<PendingMember> room_pending(const std::string& room_id) override;
  bool decide_member(const std::string& room_id, const std::string& person_id,
                     bool approve) override;
  void set_room_approval(const std::string& room_id, bool approve_members) override;
  bool leave_room(const std::string& room_id, const std::string& person_id) override;
  // The current time and max_live together bound how many invites are live at once; the time
  // decides which invites still count as live.
  void add_room_invite(const RoomInvite& invite, int64_t now_ms, size_t max_live) override;
  // Lookup depends on now_ms, so the same code can be found at one time and not at a later one.
  std::optional<RoomInvite> find_room_invite(const std::string& code, int64_t now_ms) override;
  std::vector<RoomItem> room_items(const std::string& room_id) override;
  // Keyset paging over one person's items: an optional pair cursor, a row limit and a byte cap on
  // the page.
  std::vector<std::pair<std::string, RoomItem>> room_items_by(
      const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
      size_t limit, size_t max_bytes) override;
  std::vector<RoomWrite> put_room_items(const std::vector<RoomItemWrite>& writes) override;
  // Returns a bool rather than throwing, so reaching either the per-room or the per-member cap is
  // an ordinary outcome callers must check.
  bool add_room_reminder(const RoomReminder& reminder, size_t max_per_room,
                         size_t max_per_member) override;
  std::vector<RoomReminder> room_reminders(const std::string& room_id) override;
  std::vector<RoomReminder> room_reminders_by(const std::string& person_id) override;
  bool remove_room_reminder(const std::string& room_id, const std::string& id) override;
  std::optional<int64_t> next_reminder_at() override;
  std::vector<RoomReminder> due_reminders(int64_t now_ms, size_t limit) override;
  // The notice goes to the persons in `absent`, and max_kept bounds how many notices are kept.
  // Returns whether the reminder was fired.
  bool fire_room_reminder(const std::string& id, const RoomNotice& notice,
                          const std::vector<std::string>& absent, size_t max_kept) override;
  void keep_room_notice(const RoomNotice& notice, const std::vector<std::string>& persons,
                        size_t max_kept) override;
  std::vector<RoomNotice> take_room_notices(const std::string& room_id,
                                            const std::string& person_id, int64_t now_ms) override;
  std::vector<RoomNotice> room_notices_for(const std::string& person_id) override;
  // Takes a deletion time and returns the room ids touched. delete_expired_rooms later removes
  // rooms by comparing against now_ms and returns a count.
  std::vector<std::string> freeze_rooms_of(const std::string& owner_id,
                                           int64_t delete_after_ms) override;
  std::vector<std::string> thaw_rooms_of(const std::string& owner_id) override;
  int delete_expired_rooms(int64_t now_ms) override;

  // For the other roles of this store, on their transaction's connection.
  void delete_room_on(PgConnection& c, const std::string& room_id);

 private:
  // Shared body for the listing queries; with_blocked_owners chooses whether rooms owned by
  // blocked persons stay in the result.
  std::vector<RoomListing> room_listings(const std::string& person_id, bool with_blocked_owners);
  // The room's usage; nullopt when it isn't live (it takes no writes then).
  std::optional<RoomUsage> room_usage_on(PgConnection& c, const std::string& room_id);
  // One write of a batch; `usage` is its room's, kept up to date.
  RoomWrite put_room_item_on(PgConnection& c, const RoomItemWrite& w,
                             std::optional<RoomUsage>& usage);
  // Connection-taking form of keep_room_notice, so notices can be written inside a caller's
  // transaction instead of on a fresh pooled connection.
  void keep_room_notice_on(PgConnection& c, const RoomNotice& notice,
                           const std::vector<std::string>& persons, size_t max_kept);
};

}  // namespace qb
