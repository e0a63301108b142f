// SqliteStorage: opening the data, replay records, persons and devices, blocks, settings and
// erasure. Cartridges, links and sync live in files of their own.
#include "storage/sqlite_storage.h"

#include <sodium.h>

#include "storage/sqlite_migrations.h"
#include "storage/sqlite_sha256.h"
#include "storage/stored_state.h"

namespace qb {
namespace {

// The order must match the indexes read_device reads; `removed_at IS NOT NULL` comes back as 0 or
// 1 in column 6.
constexpr const char* kDeviceColumns =
    "key, person_id, name, role, created_at, last_seen_at, removed_at IS NOT NULL, sync_floor";

Device read_device(const SqliteStatement& st) {
  Device d;
  d.key = st.text(0);
  d.person_id = st.text(1);
  d.name = st.text(2);
  d.role = stored_state<DeviceRole>(st.text(3));
  d.created_at = st.int64(4);
  d.last_seen_at = st.int64(5);
  d.removed = st.int64(6) != 0;
  d.sync_floor = st.int64(7);
  return d;
}

}  // namespace

// The operator's opener gets IfMissing::kFail and leaves nonces_ empty, so a missing database file
// throws instead of a new one being made.
SqliteStorage::SqliteStorage(const std::string& data_dir, int64_t now_ms, Opener opener)
    : db_(data_dir + "/" + kMainFile,
          opener == Opener::kService ? SqliteDb::IfMissing::kCreate : SqliteDb::IfMissing::kFail) {
  if (opener == Opener::kService) nonces_.emplace(data_dir + "/" + kNonceFile, now_ms);
  db_.exec("PRAGMA journal_mode = WAL");
  db_.exec("PRAGMA synchronous = FULL");
  db_.exec("PRAGMA foreign_keys = ON");
  // What is deleted is overwritten with zeros, whatever the SQLite build's default: an erased
  // person's text must not stay in the file's free space.
  db_.exec("PRAGMA secure_delete = ON");
  register_sqlite_sha256(db_);
  // sha256_hex is registered first because migration SQL may call it.
  migrate_sqlite(db_, sqlite_migrations());
}

// Only the service's instance holds the journal; an operator's instance throws here instead of
// answering.
bool SqliteStorage::claim_nonce(const std::string& key, const std::string& nonce,
                                int64_t expires_at_ms, int64_t now_ms) {
  if (!nonces_) throw StorageError("the replay journal was left to the service");
  return nonces_->claim(key, nonce, expires_at_ms, now_ms);
}

// The caller must hold mutex_; this takes no lock itself.
std::optional<Device> SqliteStorage::find_device_locked(const std::string& key) {
  auto st = db_.prepare(std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return read_device(st);
}

std::optional<Device> SqliteStorage::find_device(const std::string& key) {
  std::lock_guard lock(mutex_);
  return find_device_locked(key);
}

// A key already known answers its device as it is, even when it was removed; otherwise a new
// person and its first device are written in one transaction, so neither row is left without the
// other.
Device SqliteStorage::device_for_key(const std::string& key, const std::string& new_person_id,
                                     int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (auto found = find_device_locked(key)) return *found;
  SqliteTransaction tx(db_);
  db_.prepare("INSERT INTO persons (id, created_at) VALUES (?1, ?2)")
      .bind(1, new_person_id)
      .bind(2, now_ms)
      .run();
  // ?3 is bound once and used twice, so last_seen_at starts equal to created_at.
  db_.prepare(
         "INSERT INTO devices (key, person_id, created_at, last_seen_at) VALUES (?1, ?2, ?3, ?3)")
      .bind(1, key)
      .bind(2, new_person_id)
      .bind(3, now_ms)
      .run();
  tx.commit();
  // Read back so the columns the insert left out (name, role, sync_floor) come as the table fills
  // them.
  return *find_device_locked(key);
}

// An unknown key updates no row and reports nothing.
void SqliteStorage::touch_device(const std::string& key, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE devices SET last_seen_at = ?2 WHERE key = ?1").bind(1, key).bind(2, now_ms).run();
}

// A device is only marked removed, not deleted; the `removed_at IS NULL` guard keeps the first
// removal time, so a second call changes no row and answers false.
bool SqliteStorage::remove_device(const std::string& key, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE devices SET removed_at = ?2 WHERE key = ?1 AND removed_at IS NULL")
      .bind(1, key)
      .bind(2, now_ms)
      .run();
  return db_.changes() > 0;
}

std::optional<Person> SqliteStorage::find_person(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT id, display_name, plan, plan_status, grace_until, ai_changes_used FROM persons "
      "WHERE id = ?1");
  st.bind(1, person_id);
  if (!st.step()) return std::nullopt;
  Person p;
  p.id = st.text(0);
  p.display_name = st.text(1);
  p.plan = stored_state<Plan>(st.text(2));
  p.plan_status = stored_state<PlanStatus>(st.text(3));
  p.grace_until = st.optional_int64(4);
  // The counter is stored as a 64-bit integer and narrowed to int here.
  p.ai_changes_used = static_cast<int>(st.int64(5));
  return p;
}

// Removed devices are left out; key breaks ties between devices created in the same millisecond so
// the order is stable.
std::vector<Device> SqliteStorage::devices_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string("SELECT ") + kDeviceColumns +
                        " FROM devices WHERE person_id = ?1 AND removed_at IS NULL "
                        "ORDER BY created_at, key");
  st.bind(1, person_id);
  std::vector<Device> out;
  while (st.step()) out.push_back(read_device(st));
  return out;
}

void SqliteStorage::set_display_name(const std::string& person_id, const std::string& name) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE persons SET display_name = ?2 WHERE id = ?1")
      .bind(1, person_id)
      .bind(2, name)
      .run();
}

void SqliteStorage::set_plan(const std::string& person_id, Plan plan, PlanStatus status,
                             std::optional<int64_t> grace_until) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE persons SET plan = ?2, plan_status = ?3, grace_until = ?4 WHERE id = ?1")
      .bind(1, person_id)
      .bind(2, to_text(plan))
      .bind(3, to_text(status))
      .bind(4, grace_until)
      .run();
}

// Everything runs in one transaction, so a failure leaves the person whole.
void SqliteStorage::delete_person(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  delete_cartridges_locked("person_id = ?1", person_id);
  {
    // Owned room ids are collected first, then each room is removed with its members, invites and
    // data.
    auto owned = db_.prepare("SELECT id FROM rooms WHERE owner_id = ?1");
    owned.bind(1, person_id);
    std::vector<std::string> rooms;
    while (owned.step()) rooms.push_back(owned.text(0));
    for (const auto& id : rooms) delete_room_locked(id);
  }
  // Links are deleted before devices because their subquery finds the person's claim devices
  // through the devices rows.
  for (const char* sql : {
           "DELETE FROM room_members WHERE person_id = ?1",
           "DELETE FROM room_reminders WHERE by = ?1",
           "DELETE FROM room_notices WHERE person_id = ?1 OR from_id = ?1",
           "DELETE FROM store_items WHERE person_id = ?1",
           "DELETE FROM blocks WHERE person_id = ?1 OR blocked_id = ?1",
           "DELETE FROM reports WHERE reporter_id = ?1",
           "DELETE FROM waitlist WHERE person_id = ?1",
           "DELETE FROM links WHERE person_id = ?1 OR claim_device IN "
           "(SELECT key FROM devices WHERE person_id = ?1)",
           "DELETE FROM devices WHERE person_id = ?1",
           "DELETE FROM persons WHERE id = ?1",
       }) {
    db_.prepare(sql).bind(1, person_id).run();
  }
  // Room items the person wrote stay in their rooms, with the writer replaced by kErasedWriter.
  db_.prepare("UPDATE room_items SET by = ?2 WHERE by = ?1")
      .bind(1, person_id)
      .bind(2, kErasedWriter)
      .run();
  // The checkpoint runs after the commit so the pages it copies already hold the erasure.
  tx.commit();
  // The write-ahead log still holds every page as it was written; the erasure is complete
  // only once they are copied into the database, which overwrote what was deleted, and the
  // log is emptied.
  db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Blocking someone already blocked changes nothing and keeps the first created_at.
void SqliteStorage::add_block(const std::string& person_id, const std::string& blocked_id,
                              int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare(
         "INSERT INTO blocks (person_id, blocked_id, created_at) VALUES (?1, ?2, ?3) "
         "ON CONFLICT DO NOTHING")
      .bind(1, person_id)
      .bind(2, blocked_id)
      .bind(3, now_ms)
      .run();
}

void SqliteStorage::remove_block(const std::string& person_id, const std::string& blocked_id) {
  std::lock_guard lock(mutex_);
  db_.prepare("DELETE FROM blocks WHERE person_id = ?1 AND blocked_id = ?2")
      .bind(1, person_id)
      .bind(2, blocked_id)
      .run();
}

// The inner join leaves out any blocked id with no persons row.
std::vector<Block> SqliteStorage::blocks_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT b.blocked_id, p.display_name FROM blocks b JOIN persons p ON p.id = b.blocked_id "
      "WHERE b.person_id = ?1 ORDER BY b.created_at, b.blocked_id");
  st.bind(1, person_id);
  std::vector<Block> out;
  while (st.step()) out.push_back({st.text(0), st.text(1)});
  return out;
}

// Answers the stored value for `name`, or makes, stores and answers 32 random bytes from
// libsodium; the check and the insert run under mutex_, so later calls from this instance answer
// the same secret.
std::string SqliteStorage::service_secret(const std::string& name) {
  std::lock_guard lock(mutex_);
  {
    auto st = db_.prepare("SELECT value FROM settings WHERE name = ?1");
    st.bind(1, name);
    if (st.step()) return st.blob(0);
  }
  std::string secret(32, '\0');
  randombytes_buf(secret.data(), secret.size());
  db_.prepare("INSERT INTO settings (name, value) VALUES (?1, ?2)")
      .bind(1, name)
      .bind_blob(2, secret)
      .run();
  return secret;
}

}  // namespace qb
