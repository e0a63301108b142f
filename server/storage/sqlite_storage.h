// The SQLite implementation of Storage: one database file in WAL mode with full sync (an
// acknowledged write is on disk), and the replay records in a journal beside it (see
// NonceJournal for why they aren't in the database).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "storage/nonce_journal.h"
#include "storage/room_usage.h"
#include "storage/sqlite_db.h"
#include "storage/storage.h"
#include "util/clock.h"

namespace qb {

class SqliteStorage : public Storage {
 public:
  // Who opens the data. Only the service's own process opens the replay journal, and makes the
  // database in a new data folder: the operator's commands work on a database that is there,
  // beside a running service, and leave the journal to it.
  enum class Opener { kService, kOperator };

  // Opens the data in `data_dir` (which must exist), the service creating it; throws
  // StorageError. `now_ms` decides which replay records are still live.
  explicit SqliteStorage(const std::string& data_dir, int64_t now_ms = qb::now_ms(),
                         Opener opener = Opener::kService);

  static constexpr const char* kMainFile = "quillbin.sqlite3";
  static constexpr const char* kNonceFile = "nonces.journal";

  bool claim_nonce(const std::string& key, const std::string& nonce, int64_t expires_at_ms,
                   int64_t now_ms) override;

  std::optional<Device> find_device(const std::string& key) override;
  Device device_for_key(const std::string& key, const std::string& new_person_id,
                        int64_t now_ms) override;
  void touch_device(const std::string& key, int64_t now_ms) override;
  bool remove_device(const std::string& key, int64_t now_ms) override;
  std::optional<Person> find_person(const std::string& person_id) override;
  std::vector<Device> devices_of(const std::string& person_id) override;
  void set_display_name(const std::string& person_id, const std::string& name) override;
  void set_plan(const std::string& person_id, Plan plan, PlanStatus status,
                std::optional<int64_t> grace_until) override;

  Cartridge create_cartridge(const std::string& id, const std::string& person_id,
                             const std::string& name, int64_t now_ms) override;
  std::optional<Cartridge> find_cartridge(const std::string& id) override;
  std::vector<Cartridge> cartridges_of(const std::string& person_id) override;
  int64_t stored_bytes_of(const std::string& person_id) override;
  int64_t synced_bytes_of(const std::string& person_id) override;
  int add_version(const std::string& cartridge_id, int64_t size_bytes,
                  const std::vector<PackageFile>& files, bool has_icon, int64_t now_ms) override;
  bool has_version(const std::string& cartridge_id, int version) override;
  std::optional<std::string> package_file(const std::string& cartridge_id, int version,
                                          const std::string& path) override;
  std::optional<FileBodyRef> package_file_body(const std::string& cartridge_id, int version,
                                               const std::string& path) override;
  std::optional<std::string> file_body_piece(const std::string& sha256, int64_t offset,
                                             size_t max_bytes) override;
  void mark_used(const std::string& cartridge_id, int64_t now_ms) override;
  bool delete_cartridge(const std::string& cartridge_id) override;
  Cartridge copy_cartridge(const std::string& source_id, const std::string& new_id,
                           const std::string& person_id, int64_t now_ms) override;

  std::vector<PackageFile> package_files(const std::string& cartridge_id, int version) override;
  std::vector<VersionInfo> versions_of(const std::string& cartridge_id) override;
  std::vector<std::string> version_paths(const std::string& cartridge_id, int version) override;
  std::optional<VersionInfo> find_version(const std::string& cartridge_id, int version) override;
  bool keep_draft(const std::string& cartridge_id, int version, int64_t now_ms) override;
  bool discard_draft(const std::string& cartridge_id, int version, int64_t now_ms) override;
  bool restore_version(const std::string& cartridge_id, int version) override;

  bool create_edit(const Edit& edit) override;
  std::optional<Edit> find_edit(const std::string& id) override;
  std::vector<Edit> edits_of(const std::string& cartridge_id, size_t limit) override;
  std::vector<Edit> edits_by(const std::string& person_id) override;
  int running_edits(const std::string& person_id, EditBrain brain) override;
  StudioUsage studio_usage_of(const std::string& person_id) override;
  bool stop_edit(const std::string& id, int64_t now_ms) override;
  std::optional<Edit> take_agent_edit(const std::string& person_id, const std::string& device_key,
                                      int64_t now_ms) override;
  std::optional<Edit> take_ai_edit(int64_t now_ms) override;
  bool add_edit_step(const std::string& id, const std::string& step, size_t max_steps,
                     int64_t now_ms) override;
  std::optional<int> finish_edit(const std::string& id, const std::string& summary,
                                 int64_t size_bytes, const std::vector<PackageFile>& files,
                                 bool has_icon, bool counts_as_ai_change, int64_t now_ms) override;
  bool fail_edit(const std::string& id, const std::string& error, int64_t now_ms) override;
  int expire_agent_edits(int64_t waiting_before_ms, int64_t working_before_ms,
                         int64_t now_ms) override;
  void requeue_ai_edits(int64_t now_ms) override;

  void create_link(const Link& link) override;
  std::optional<Link> find_link(const std::string& id) override;
  std::optional<Link> find_open_link_by_code(const std::string& code, int64_t now_ms) override;
  std::optional<Link> find_open_link_by_secret(const std::string& secret_hash,
                                               int64_t now_ms) override;
  bool claim_link(const std::string& id, const std::string& device_key, const std::string& name,
                  DeviceRole role, const std::string& words, int64_t claim_expires_at,
                  int64_t now_ms) override;
  std::vector<Link> pending_links(const std::string& person_id, int64_t now_ms) override;
  bool deny_link(const std::string& id, int64_t now_ms) override;
  bool approve_link(const std::string& id, int64_t now_ms) override;

  int64_t put_store_changes(const std::string& person_id, const std::string& cart_key,
                            const std::vector<StoreChange>& changes, int64_t now_ms) override;
  StorePage store_page(const std::string& person_id, const std::string& cart_key, int64_t since,
                       size_t limit,
                       size_t max_bytes = SIZE_MAX) override;

  std::vector<std::pair<std::string, StoreItem>> store_values_after(
      const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
      size_t limit, size_t max_bytes) override;
  void delete_person(const std::string& person_id) override;
  int delete_idle_cartridges(int64_t before_ms) override;

  void add_block(const std::string& person_id, const std::string& blocked_id,
                 int64_t now_ms) override;
  void remove_block(const std::string& person_id, const std::string& blocked_id) override;
  std::vector<Block> blocks_of(const std::string& person_id) override;

  void join_waitlist(const std::vector<WaitlistEntry>& entries) override;
  std::vector<WaitlistEntry> waitlist_of(const std::string& person_id) override;
  Report add_report(const Report& report) override;
  std::vector<Report> open_reports() override;
  std::vector<Report> reports_by(const std::string& person_id) override;
  bool take_down(const std::string& cartridge_id, const std::string& reason,
                 int64_t now_ms) override;
  bool restore(const std::string& cartridge_id) override;
  void create_room(const Room& room) override;
  std::optional<Room> find_room(const std::string& room_id) override;
  std::vector<RoomListing> rooms_of(const std::string& person_id) override;
  std::vector<RoomListing> every_room_of(const std::string& person_id) override;
  bool may_use_room(const std::string& room_id, const std::string& person_id,
                    const std::string& device_key) override;
  std::optional<MemberStatus> room_status(const std::string& room_id,
                                         const std::string& person_id) override;
  std::vector<std::string> room_members(const std::string& room_id) override;
  MemberStatus join_room(const std::string& room_id, const std::string& person_id,
                        MemberStatus status, int64_t now_ms) override;
  std::vector<PendingMember> room_pending(const std::string& room_id) override;
  bool decide_member(const std::string& room_id, const std::string& person_id,
                     bool approve) override;
  void set_room_approval(const std::string& room_id, bool approve_members) override;
  bool leave_room(const std::string& room_id, const std::string& person_id) override;
  void add_room_invite(const RoomInvite& invite, int64_t now_ms, size_t max_live) override;
  std::optional<RoomInvite> find_room_invite(const std::string& code, int64_t now_ms) override;
  std::vector<RoomItem> room_items(const std::string& room_id) override;
  std::vector<std::pair<std::string, RoomItem>> room_items_by(
      const std::string& person_id, const std::optional<std::pair<std::string, std::string>>& after,
      size_t limit, size_t max_bytes) override;
  std::vector<RoomWrite> put_room_items(const std::vector<RoomItemWrite>& writes) override;
  bool add_room_reminder(const RoomReminder& reminder, size_t max_per_room,
                         size_t max_per_member) override;
  std::vector<RoomReminder> room_reminders(const std::string& room_id) override;
  std::vector<RoomReminder> room_reminders_by(const std::string& person_id) override;
  bool remove_room_reminder(const std::string& room_id, const std::string& id) override;
  std::optional<int64_t> next_reminder_at() override;
  std::vector<RoomReminder> due_reminders(int64_t now_ms, size_t limit) override;
  bool fire_room_reminder(const std::string& id, const RoomNotice& notice,
                          const std::vector<std::string>& absent, size_t max_kept) override;
  void keep_room_notice(const RoomNotice& notice, const std::vector<std::string>& persons,
                        size_t max_kept) override;
  std::vector<RoomNotice> take_room_notices(const std::string& room_id,
                                            const std::string& person_id,
                                            int64_t now_ms) override;
  std::vector<RoomNotice> room_notices_for(const std::string& person_id) override;
  std::vector<std::string> freeze_rooms_of(const std::string& owner_id,
                                           int64_t delete_after_ms) override;
  std::vector<std::string> thaw_rooms_of(const std::string& owner_id) override;
  int delete_expired_rooms(int64_t now_ms) override;

  std::string service_secret(const std::string& name) override;

 private:
  std::optional<Device> find_device_locked(const std::string& key);
  std::optional<Cartridge> find_cartridge_locked(const std::string& id);
  int64_t synced_bytes_locked(const std::string& person_id);
  std::optional<Edit> find_edit_locked(const std::string& id);
  // Marks the oldest edit that `condition` (on table edits, with its one parameter ?1) picks
  // "working", taken by `taken_by`, and answers it.
  std::optional<Edit> take_edit_locked(const std::string& condition, const std::string& value,
                                       const std::string& taken_by, int64_t now_ms);
  // Stores a package as the next version in `state`; answers the version. Inside a transaction.
  int insert_version_locked(const std::string& cartridge_id, int64_t size_bytes,
                            const std::vector<PackageFile>& files, bool has_icon,
                            VersionState state, const std::string& summary, int64_t now_ms);
  // Ends a draft in `state` and its edit in `edit_status`. Inside a transaction.
  bool settle_draft_locked(const std::string& cartridge_id, int version, VersionState state,
                           EditStatus edit_status, int64_t now_ms);
  // Removes the cartridges `condition` picks (on table cartridges, with its one parameter ?1),
  // their versions and files; answers how many cartridges went. Inside a transaction.
  int64_t delete_cartridges_locked(const std::string& condition, const std::string& value);
  int64_t delete_cartridges_locked(const std::string& condition, int64_t value);
  std::optional<Link> find_link_where(const std::string& condition, const std::string& value,
                                      int64_t now_ms);
  // The next `count` numbers of the store sequence; answers the first. Inside a transaction.
  // `change` as it is to be stored: merged record by record into the stored value when either
  // carries record stamps. Needs the lock and a transaction.
  StoreChange merged_with_stored(const std::string& person_id, const std::string& cart_key,
                                 const StoreChange& change, int64_t now_ms);
  // Gives the person's synced keys numbered below `floor` fresh numbers above it. A device that
  // just joined the person pages from 0, and its cursors must all lie above its floor, or the
  // floor would send it back to 0 on every page.
  void renumber_store_below(const std::string& person_id, int64_t floor);
  int64_t take_sequence(int64_t count);
  // The last number of the store sequence taken so far.
  int64_t last_sequence();
  // Removes a room with its members, invites and data. Inside a transaction.
  void delete_room_locked(const std::string& room_id);
  std::vector<RoomListing> room_listings(const std::string& person_id, bool with_blocked_owners);
  // The room's usage; nullopt when it isn't live (it takes no writes then).
  std::optional<RoomUsage> room_usage_locked(const std::string& room_id);
  // One write of a batch; `usage` is its room's, kept up to date.
  RoomWrite put_room_item_locked(const RoomItemWrite& write, std::optional<RoomUsage>& usage);
  void keep_room_notice_locked(const RoomNotice& notice, const std::vector<std::string>& persons,
                               size_t max_kept);
  // Moves everything of `from` to `to` and removes `from`. Inside a transaction.
  void merge_person_locked(const std::string& from, const std::string& to);

  std::mutex mutex_;  // one writer or reader at a time on `db_`
  SqliteDb db_;
  std::optional<NonceJournal> nonces_;  // empty when opened by Opener::kOperator
};

}  // namespace qb
