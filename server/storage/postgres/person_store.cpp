// PostgresPersonStore: persons and devices, and erasure.
#include "storage/postgres/person_store.h"

#include "storage/postgres/cartridge_store.h"
#include "storage/postgres/room_store.h"
#include "storage/stored_state.h"

namespace qb {
namespace {

constexpr const char* kDeviceColumns =
    "key, person_id, name, role, created_at, last_seen_at, (removed_at IS NOT NULL)::int, "
    "sync_floor";

Device read_device(const PgResult& r, int row) {
  Device d;
  d.key = r.text(row, 0);
  d.person_id = r.text(row, 1);
  d.name = r.text(row, 2);
  d.role = stored_state<DeviceRole>(r.text(row, 3));
  d.created_at = r.int64(row, 4);
  d.last_seen_at = r.int64(row, 5);
  d.removed = r.int64(row, 6) != 0;
  d.sync_floor = r.int64(row, 7);
  return d;
}

}  // namespace

std::optional<Device> PostgresPersonStore::find_device_on(PgConnection& c, const std::string& key) {
  auto r = c.run(std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE key = $1",
                 PgParams().add(key));
  if (!r.rows()) return std::nullopt;
  return read_device(r, 0);
}

std::optional<Device> PostgresPersonStore::find_device(const std::string& key) {
  auto conn = pool_.take();
  return find_device_on(*conn, key);
}

Device PostgresPersonStore::device_for_key(const std::string& key, const std::string& new_person_id,
                                           int64_t now_ms) {
  if (auto found = find_device(key)) return *found;
  return transaction([&](PgConnection& c) {
    if (auto found = find_device_on(c, key)) return *found;
    c.run("INSERT INTO persons (id, created_at) VALUES ($1, $2)",
          PgParams().add(new_person_id).add(now_ms));
    c.run("INSERT INTO devices (key, person_id, created_at, last_seen_at) VALUES ($1, $2, $3, $3)",
          PgParams().add(key).add(new_person_id).add(now_ms));
    return *find_device_on(c, key);
  });
}

void PostgresPersonStore::touch_device(const std::string& key, int64_t now_ms) {
  run("UPDATE devices SET last_seen_at = $2 WHERE key = $1", PgParams().add(key).add(now_ms));
}

bool PostgresPersonStore::name_unnamed_device(const std::string& key, const std::string& name) {
  return run("UPDATE devices SET name = $2 WHERE key = $1 AND name = ''",
             PgParams().add(key).add(name))
             .affected() > 0;
}

bool PostgresPersonStore::remove_device(const std::string& key, int64_t now_ms) {
  return run("UPDATE devices SET removed_at = $2 WHERE key = $1 AND removed_at IS NULL",
             PgParams().add(key).add(now_ms))
             .affected() > 0;
}

std::optional<Person> PostgresPersonStore::find_person(const std::string& person_id) {
  auto r =
      run("SELECT id, display_name, plan, plan_status, grace_until, ai_changes_used FROM persons "
          "WHERE id = $1",
          PgParams().add(person_id));
  if (!r.rows()) return std::nullopt;
  Person p;
  p.id = r.text(0, 0);
  p.display_name = r.text(0, 1);
  p.plan = stored_state<Plan>(r.text(0, 2));
  p.plan_status = stored_state<PlanStatus>(r.text(0, 3));
  p.grace_until = r.optional_int64(0, 4);
  p.ai_changes_used = static_cast<int>(r.int64(0, 5));
  return p;
}

std::vector<Device> PostgresPersonStore::devices_of(const std::string& person_id) {
  auto r = run(std::string("SELECT ") + kDeviceColumns +
                   " FROM devices WHERE person_id = $1 AND removed_at IS NULL "
                   "ORDER BY created_at, key",
               PgParams().add(person_id));
  std::vector<Device> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_device(r, i));
  return out;
}

void PostgresPersonStore::set_display_name(const std::string& person_id, const std::string& name) {
  run("UPDATE persons SET display_name = $2 WHERE id = $1", PgParams().add(person_id).add(name));
}

void PostgresPersonStore::set_plan(const std::string& person_id, Plan plan, PlanStatus status,
                                   std::optional<int64_t> grace_until) {
  run("UPDATE persons SET plan = $2, plan_status = $3, grace_until = $4 WHERE id = $1",
      PgParams().add(person_id).add(to_text(plan)).add(to_text(status)).add(grace_until));
}

void PostgresPersonStore::delete_person(const std::string& person_id) {
  transaction([&](PgConnection& c) {
    cartridges_.delete_cartridges_on(c, "person_id = $1", PgParams().add(person_id));
    auto owned = c.run("SELECT id FROM rooms WHERE owner_id = $1", PgParams().add(person_id));
    for (int i = 0; i < owned.rows(); ++i) rooms_.delete_room_on(c, owned.text(i, 0));
    for (const char* sql : {
             "DELETE FROM room_members WHERE person_id = $1",
             "DELETE FROM store_items WHERE person_id = $1",
             "DELETE FROM blocks WHERE person_id = $1 OR blocked_id = $1",
             "DELETE FROM reports WHERE reporter_id = $1",
             "DELETE FROM room_reminders WHERE by = $1",
             "DELETE FROM room_notices WHERE person_id = $1 OR from_id = $1",
             "DELETE FROM waitlist WHERE person_id = $1",
             "DELETE FROM links WHERE person_id = $1 OR claim_device IN "
             "(SELECT key FROM devices WHERE person_id = $1)",
             "DELETE FROM devices WHERE person_id = $1",
             "DELETE FROM persons WHERE id = $1",
         }) {
      c.run(sql, PgParams().add(person_id));
    }
    c.run("UPDATE room_items SET by = $2 WHERE by = $1",
          PgParams().add(person_id).add(kErasedWriter));
  });
}

}  // namespace qb
