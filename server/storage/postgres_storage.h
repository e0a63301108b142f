// The PostgreSQL implementation of Storage, for a service run as several instances on one
// database. Every method is one transaction on a connection from a small pool; those that read
// before they write run SERIALIZABLE and are run again when PostgreSQL reports that a
// concurrent transaction won (so instances never interleave inside one), those of one
// statement run on their own. Replay records live in the database too, so a request replayed
// to another instance is refused there. An acknowledged write is committed, which PostgreSQL
// makes durable before it answers.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>

#include "storage/postgres_pool.h"
#include "storage/room_usage.h"
#include "storage/storage.h"

namespace qb {

struct PostgresOptions {
  size_t connections = 8;                       // the pool's size
  std::chrono::milliseconds wait{10'000};       // for a free connection, then the call fails
  std::chrono::milliseconds statement_timeout{30'000};  // for any one statement
};

class PostgresStorage : public Storage {
 public:
  // Connects to `url` (postgres://…) and brings the schema up to date; throws StorageError.
  explicit PostgresStorage(const std::string& url, const PostgresOptions& options = {});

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
  // One page of a person's rows in key order (store_values_after, room_items_by): `from` is the
  // query from FROM on, with the person as $1, the page's length as $2 (LIMIT) and, after the
  // first page, the last key sent as $3 and $4; `size` is one row's bytes. A result arrives
  // whole, so the page's length is found from the sizes first and only its rows are fetched,
  // on one snapshot.
  PgResult keyed_page(const std::string& columns, const std::string& size, const std::string& from,
                      const std::string& person_id,
                      const std::optional<std::pair<std::string, std::string>>& after, size_t limit,
                      size_t max_bytes);
  // How a transaction keeps others out. kSerializable: as if alone, run again when another
  // won. kLockedFirst: READ COMMITTED for a body whose first statement locks the row every
  // such writer locks (the sync counter), so they queue instead of failing each other.
  enum class Isolation { kSerializable, kLockedFirst };
  // Runs `body` in one transaction and commits, running it again (a bounded number of times,
  // after a short random pause) when PostgreSQL aborts it for a conflict. `body` must only
  // touch the database.
  template <typename Body>
  auto transaction(Body&& body, Isolation isolation = Isolation::kSerializable)
      -> std::invoke_result_t<Body&, PgConnection&>;
  // The pause before the next attempt of a transaction that lost a race.
  static void back_off(int attempt);
  // Runs `body` on one snapshot of the database, reading only.
  template <typename Body>
  auto snapshot(Body&& body) -> std::invoke_result_t<Body&, PgConnection&>;
  // One statement on its own.
  PgResult run(const std::string& sql, const PgParams& params = {});

  std::optional<Device> find_device_on(PgConnection& c, const std::string& key);
  std::optional<Cartridge> find_cartridge_on(PgConnection& c, const std::string& id);
  std::optional<Edit> find_edit_on(PgConnection& c, const std::string& id);
  // Marks the oldest edit that `condition` (on table edits, with its one parameter $1) picks
  // "working", taken by `taken_by`, and answers it.
  std::optional<Edit> take_edit(const std::string& condition, const std::string& value,
                                const std::string& taken_by, int64_t now_ms);
  int insert_version_on(PgConnection& c, const std::string& cartridge_id, int64_t size_bytes,
                        const std::vector<PackageFile>& files, bool has_icon,
                        VersionState state, const std::string& summary, int64_t now_ms);
  bool settle_draft_on(PgConnection& c, const std::string& cartridge_id, int version,
                       VersionState state, EditStatus edit_status, int64_t now_ms);
  // Removes the cartridges `condition` picks (on table cartridges, with its one parameter $1)
  // with everything of theirs; answers how many went.
  int64_t delete_cartridges_on(PgConnection& c, const std::string& condition,
                               const PgParams& value);
  std::optional<Link> find_link_where(const std::string& column, const std::string& value,
                                      int64_t now_ms);
  StoreChange merged_with_stored(PgConnection& c, const std::string& person_id,
                                 const std::string& cart_key, const StoreChange& change,
                                 int64_t now_ms);
  void renumber_store_below(PgConnection& c, const std::string& person_id, int64_t floor);
  // The next `count` numbers of the store sequence; answers the first. Taking them locks the
  // counter until the transaction ends, so numbers become visible in the order they were given.
  int64_t take_sequence(PgConnection& c, int64_t count);
  int64_t last_sequence(PgConnection& c);
  void delete_room_on(PgConnection& c, const std::string& room_id);
  std::vector<RoomListing> room_listings(const std::string& person_id, bool with_blocked_owners);
  // The room's usage; nullopt when it isn't live (it takes no writes then).
  std::optional<RoomUsage> room_usage_on(PgConnection& c, const std::string& room_id);
  // One write of a batch; `usage` is its room's, kept up to date.
  RoomWrite put_room_item_on(PgConnection& c, const RoomItemWrite& w,
                             std::optional<RoomUsage>& usage);
  void keep_room_notice_on(PgConnection& c, const RoomNotice& notice,
                           const std::vector<std::string>& persons, size_t max_kept);
  void merge_person_on(PgConnection& c, const std::string& from, const std::string& to);

  PgPool pool_;
  std::atomic<uint64_t> claims_since_sweep_{0};
};

template <typename Body>
auto PostgresStorage::transaction(Body&& body, Isolation isolation)
    -> std::invoke_result_t<Body&, PgConnection&> {
  constexpr int kAttempts = 30;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) back_off(attempt);  // holding no connection: the winner may need one
    auto conn = pool_.take();
    try {
      conn->exec(isolation == Isolation::kSerializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                                       : "BEGIN ISOLATION LEVEL READ COMMITTED");
      if constexpr (std::is_void_v<std::invoke_result_t<Body&, PgConnection&>>) {
        body(*conn);
        conn->exec("COMMIT");
        return;
      } else {
        auto result = body(*conn);
        conn->exec("COMMIT");
        return result;
      }
    } catch (const PgError& e) {
      try {
        conn->exec("ROLLBACK");
      } catch (const StorageError&) {
        // The connection broke; the pool drops it.
      }
      if (!e.retryable() || attempt == kAttempts) throw;
    } catch (...) {
      try {
        conn->exec("ROLLBACK");
      } catch (const StorageError&) {
      }
      throw;
    }
  }
}

template <typename Body>
auto PostgresStorage::snapshot(Body&& body) -> std::invoke_result_t<Body&, PgConnection&> {
  auto conn = pool_.take();
  conn->exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, PgConnection&>>) {
      body(*conn);
      conn->exec("COMMIT");
    } else {
      auto result = body(*conn);
      conn->exec("COMMIT");
      return result;
    }
  } catch (...) {
    try {
      conn->exec("ROLLBACK");
    } catch (const StorageError&) {
    }
    throw;
  }
}

}  // namespace qb
