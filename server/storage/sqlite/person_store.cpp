// SqlitePersonStore: persons and devices, and erasure.
#include "storage/sqlite/person_store.h"

#include "storage/sqlite/cartridge_store.h"
#include "storage/sqlite/room_store.h"
#include "storage/stored_state.h"

namespace qb {
namespace {

// Every device query uses this column list, and read_device reads it by position, so the order
// here and the indexes there must change together. The seventh column turns removed_at into 0 or
// 1, so the removal time itself is never read back.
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

// The caller must already hold mutex_, since this takes no lock of its own; that lets it run
// inside another role's transaction as well as from find_device and device_for_key.
std::optional<Device> SqlitePersonStore::find_device_locked(const std::string& key) {
  auto st = db_.prepare(std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return read_device(st);
}

std::optional<Device> SqlitePersonStore::find_device(const std::string& key) {
  std::lock_guard lock(mutex_);
  return find_device_locked(key);
}

// A known key returns its existing device unchanged, ignoring new_person_id and now_ms. Only an
// unknown key creates a new person with id new_person_id and a device owned by it, both stamped
// now_ms, in one transaction so that neither row exists without the other.
Device SqlitePersonStore::device_for_key(const std::string& key, const std::string& new_person_id,
                                         int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (auto found = find_device_locked(key)) return *found;
  SqliteTransaction tx(db_);
  db_.prepare("INSERT INTO persons (id, created_at) VALUES (?1, ?2)")
      .bind(1, new_person_id)
      .bind(2, now_ms)
      .run();
  db_.prepare(
         "INSERT INTO devices (key, person_id, created_at, last_seen_at) VALUES (?1, ?2, ?3, ?3)")
      .bind(1, key)
      .bind(2, new_person_id)
      .bind(3, now_ms)
      .run();
  tx.commit();
  // The row is read back, so the fields not inserted here (name, role, sync floor) carry whatever
  // values the table gives them.
  return *find_device_locked(key);
}

void SqlitePersonStore::touch_device(const std::string& key, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE devices SET last_seen_at = ?2 WHERE key = ?1")
      .bind(1, key)
      .bind(2, now_ms)
      .run();
}

// Sets a name only while the stored one is the empty string. It returns false for an unknown key
// or a device already named, so a second call never overwrites the first name.
bool SqlitePersonStore::name_unnamed_device(const std::string& key, const std::string& name) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE devices SET name = ?2 WHERE key = ?1 AND name = ''")
      .bind(1, key)
      .bind(2, name)
      .run();
  return db_.changes() > 0;
}

// Removal is soft: the row stays with removed_at set, and only the first call stamps it, so a
// repeat or an unknown key returns false. devices_of leaves such devices out, while find_device
// still returns them with removed set.
bool SqlitePersonStore::remove_device(const std::string& key, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE devices SET removed_at = ?2 WHERE key = ?1 AND removed_at IS NULL")
      .bind(1, key)
      .bind(2, now_ms)
      .run();
  return db_.changes() > 0;
}

std::optional<Person> SqlitePersonStore::find_person(const std::string& person_id) {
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
  // The stored count is 64-bit and is narrowed to int here.
  p.ai_changes_used = static_cast<int>(st.int64(5));
  return p;
}

// Ordering by creation time, with the key breaking ties, keeps the list in the same order across
// calls.
std::vector<Device> SqlitePersonStore::devices_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string("SELECT ") + kDeviceColumns +
                        " FROM devices WHERE person_id = ?1 AND removed_at IS NULL "
                        "ORDER BY created_at, key");
  st.bind(1, person_id);
  std::vector<Device> out;
  while (st.step()) out.push_back(read_device(st));
  return out;
}

void SqlitePersonStore::set_display_name(const std::string& person_id, const std::string& name) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE persons SET display_name = ?2 WHERE id = ?1")
      .bind(1, person_id)
      .bind(2, name)
      .run();
}

void SqlitePersonStore::set_plan(const std::string& person_id, Plan plan, PlanStatus status,
                                 std::optional<int64_t> grace_until) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE persons SET plan = ?2, plan_status = ?3, grace_until = ?4 WHERE id = ?1")
      .bind(1, person_id)
      .bind(2, to_text(plan))
      .bind(3, to_text(status))
      .bind(4, grace_until)
      .run();
}

// Erases the person and every row that refers to them in one transaction. Their cartridges go
// first, then the rooms they own through the room store (with all of each room's rows), then their
// rows in the other tables, and last their devices and the person row.
void SqlitePersonStore::delete_person(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  cartridges_.delete_cartridges_locked("person_id = ?1", person_id);
  {
    // All ids are collected before any room is deleted, so no delete runs while this statement is
    // still stepping over rooms.
    auto owned = db_.prepare("SELECT id FROM rooms WHERE owner_id = ?1");
    owned.bind(1, person_id);
    std::vector<std::string> rooms;
    while (owned.step()) rooms.push_back(owned.text(0));
    for (const auto& id : rooms) rooms_.delete_room_locked(id);
  }
  // Links go both when the person holds them and when one of their devices claimed them. That
  // delete must come before the devices delete, because its subquery finds those devices by
  // person_id.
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
  // Items the person wrote in rooms they don't own stay, with the writer replaced by
  // kErasedWriter, so the room keeps its data without naming them.
  db_.prepare("UPDATE room_items SET by = ?2 WHERE by = ?1")
      .bind(1, person_id)
      .bind(2, kErasedWriter)
      .run();
  tx.commit();
  // The write-ahead log still holds every page as it was written; the erasure is complete
  // only once they are copied into the database, which overwrote what was deleted, and the
  // log is emptied.
  db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace qb
