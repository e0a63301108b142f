#include "storage/sqlite_storage.h"

#include <sodium.h>

#include "storage/sqlite_migrations.h"

namespace qb {
namespace {

constexpr const char* kDeviceColumns =
    "key, person_id, name, role, created_at, last_seen_at, removed_at IS NOT NULL, sync_floor";

Device read_device(const SqliteStatement& st) {
  Device d;
  d.key = st.text(0);
  d.person_id = st.text(1);
  d.name = st.text(2);
  d.role = st.text(3);
  d.created_at = st.int64(4);
  d.last_seen_at = st.int64(5);
  d.removed = st.int64(6) != 0;
  d.sync_floor = st.int64(7);
  return d;
}

constexpr const char* kCartridgeSelect =
    "SELECT c.id, c.person_id, c.name, c.version, COALESCE(v.size_bytes, 0), "
    "COALESCE(v.has_icon, 0), c.copied_from, c.created_at, c.last_used_at, c.taken_down_at, "
    "c.takedown_reason FROM cartridges c "
    "LEFT JOIN versions v ON v.cartridge_id = c.id AND v.version = c.version ";

Cartridge read_cartridge(const SqliteStatement& st) {
  Cartridge c;
  c.id = st.text(0);
  c.person_id = st.text(1);
  c.name = st.text(2);
  c.version = static_cast<int>(st.int64(3));
  c.size_bytes = st.int64(4);
  c.has_icon = st.int64(5) != 0;
  c.copied_from = st.optional_text(6);
  c.created_at = st.int64(7);
  c.last_used_at = st.int64(8);
  c.taken_down_at = st.optional_int64(9);
  c.takedown_reason = st.optional_text(10);
  return c;
}

}  // namespace

SqliteStorage::SqliteStorage(const std::string& data_dir, int64_t now_ms)
    : db_(data_dir + "/" + kMainFile), nonces_(data_dir + "/" + kNonceFile, now_ms) {
  db_.exec("PRAGMA journal_mode = WAL");
  db_.exec("PRAGMA synchronous = FULL");
  db_.exec("PRAGMA foreign_keys = ON");
  migrate_sqlite(db_, sqlite_migrations());

}

bool SqliteStorage::claim_nonce(const std::string& key, const std::string& nonce,
                                int64_t expires_at_ms, int64_t now_ms) {
  return nonces_.claim(key, nonce, expires_at_ms, now_ms);
}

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

Device SqliteStorage::device_for_key(const std::string& key, const std::string& new_person_id,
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
  return *find_device_locked(key);
}

void SqliteStorage::touch_device(const std::string& key, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE devices SET last_seen_at = ?2 WHERE key = ?1").bind(1, key).bind(2, now_ms).run();
}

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
      "SELECT id, display_name, plan, plan_status, grace_until FROM persons WHERE id = ?1");
  st.bind(1, person_id);
  if (!st.step()) return std::nullopt;
  Person p;
  p.id = st.text(0);
  p.display_name = st.text(1);
  p.plan = st.text(2);
  p.plan_status = st.text(3);
  p.grace_until = st.optional_int64(4);
  return p;
}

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

void SqliteStorage::set_plan(const std::string& person_id, const std::string& plan,
                             const std::string& status, std::optional<int64_t> grace_until) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE persons SET plan = ?2, plan_status = ?3, grace_until = ?4 WHERE id = ?1")
      .bind(1, person_id)
      .bind(2, plan)
      .bind(3, status)
      .bind(4, grace_until)
      .run();
}

Cartridge SqliteStorage::create_cartridge(const std::string& id, const std::string& person_id,
                                          const std::string& name, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare(
         "INSERT INTO cartridges (id, person_id, name, created_at, last_used_at) "
         "VALUES (?1, ?2, ?3, ?4, ?4)")
      .bind(1, id)
      .bind(2, person_id)
      .bind(3, name)
      .bind(4, now_ms)
      .run();
  return *find_cartridge_locked(id);
}

std::optional<Cartridge> SqliteStorage::find_cartridge_locked(const std::string& id) {
  auto st = db_.prepare(std::string(kCartridgeSelect) + "WHERE c.id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return read_cartridge(st);
}

std::optional<Cartridge> SqliteStorage::find_cartridge(const std::string& id) {
  std::lock_guard lock(mutex_);
  return find_cartridge_locked(id);
}

std::vector<Cartridge> SqliteStorage::cartridges_of(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kCartridgeSelect) +
                        "WHERE c.person_id = ?1 ORDER BY c.last_used_at DESC, c.id");
  st.bind(1, person_id);
  std::vector<Cartridge> out;
  while (st.step()) out.push_back(read_cartridge(st));
  return out;
}

int SqliteStorage::add_version(const std::string& cartridge_id, int64_t size_bytes,
                               const std::vector<PackageFile>& files, bool has_icon,
                               int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  int version = 1;
  {
    auto st = db_.prepare("SELECT COALESCE(MAX(version), 0) + 1 FROM versions WHERE cartridge_id = ?1");
    st.bind(1, cartridge_id);
    if (st.step()) version = static_cast<int>(st.int64(0));
  }
  db_.prepare(
         "INSERT INTO versions (cartridge_id, version, size_bytes, has_icon, created_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, cartridge_id)
      .bind(2, version)
      .bind(3, size_bytes)
      .bind(4, has_icon ? 1 : 0)
      .bind(5, now_ms)
      .run();
  for (const auto& file : files) {
    db_.prepare(
           "INSERT INTO package_files (cartridge_id, version, path, bytes) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, cartridge_id)
        .bind(2, version)
        .bind(3, file.path)
        .bind_blob(4, file.bytes)
        .run();
  }
  db_.prepare("UPDATE cartridges SET version = ?2 WHERE id = ?1")
      .bind(1, cartridge_id)
      .bind(2, version)
      .run();
  tx.commit();
  return version;
}

bool SqliteStorage::has_version(const std::string& cartridge_id, int version) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT 1 FROM versions WHERE cartridge_id = ?1 AND version = ?2");
  st.bind(1, cartridge_id).bind(2, version);
  return st.step();
}

std::optional<std::string> SqliteStorage::package_file(const std::string& cartridge_id,
                                                       int version, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(
      "SELECT bytes FROM package_files WHERE cartridge_id = ?1 AND version = ?2 AND path = ?3");
  st.bind(1, cartridge_id).bind(2, version).bind(3, path);
  if (!st.step()) return std::nullopt;
  return st.blob(0);
}

void SqliteStorage::mark_used(const std::string& cartridge_id, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE cartridges SET last_used_at = ?2 WHERE id = ?1")
      .bind(1, cartridge_id)
      .bind(2, now_ms)
      .run();
}

bool SqliteStorage::delete_cartridge(const std::string& cartridge_id) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  db_.prepare("DELETE FROM package_files WHERE cartridge_id = ?1").bind(1, cartridge_id).run();
  db_.prepare("DELETE FROM versions WHERE cartridge_id = ?1").bind(1, cartridge_id).run();
  db_.prepare("DELETE FROM cartridges WHERE id = ?1").bind(1, cartridge_id).run();
  bool existed = db_.changes() > 0;
  tx.commit();
  return existed;
}

Cartridge SqliteStorage::copy_cartridge(const std::string& source_id, const std::string& new_id,
                                        const std::string& person_id, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  auto source = find_cartridge_locked(source_id);
  if (!source || source->version == 0) throw StorageError("copy of a cartridge without a version");
  db_.prepare(
         "INSERT INTO cartridges (id, person_id, name, version, copied_from, created_at, "
         "last_used_at) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?5)")
      .bind(1, new_id)
      .bind(2, person_id)
      .bind(3, source->name)
      .bind(4, source_id)
      .bind(5, now_ms)
      .run();
  db_.prepare(
         "INSERT INTO versions (cartridge_id, version, size_bytes, has_icon, created_at) "
         "VALUES (?1, 1, ?2, ?3, ?4)")
      .bind(1, new_id)
      .bind(2, source->size_bytes)
      .bind(3, source->has_icon ? 1 : 0)
      .bind(4, now_ms)
      .run();
  db_.prepare(
         "INSERT INTO package_files (cartridge_id, version, path, bytes) "
         "SELECT ?1, 1, path, bytes FROM package_files WHERE cartridge_id = ?2 AND version = ?3")
      .bind(1, new_id)
      .bind(2, source_id)
      .bind(3, source->version)
      .run();
  tx.commit();
  return *find_cartridge_locked(new_id);
}

void SqliteStorage::delete_person(const std::string& person_id) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  for (const char* sql : {
           "DELETE FROM package_files WHERE cartridge_id IN "
           "(SELECT id FROM cartridges WHERE person_id = ?1)",
           "DELETE FROM versions WHERE cartridge_id IN (SELECT id FROM cartridges WHERE person_id = ?1)",
           "DELETE FROM cartridges WHERE person_id = ?1",
           "DELETE FROM store_items WHERE person_id = ?1",
           "DELETE FROM blocks WHERE person_id = ?1 OR blocked_id = ?1",
           "DELETE FROM links WHERE person_id = ?1",
           "DELETE FROM devices WHERE person_id = ?1",
           "DELETE FROM persons WHERE id = ?1",
       }) {
    db_.prepare(sql).bind(1, person_id).run();
  }
  tx.commit();
}

int SqliteStorage::delete_idle_cartridges(int64_t before_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  for (const char* sql : {
           "DELETE FROM package_files WHERE cartridge_id IN "
           "(SELECT id FROM cartridges WHERE last_used_at < ?1)",
           "DELETE FROM versions WHERE cartridge_id IN "
           "(SELECT id FROM cartridges WHERE last_used_at < ?1)",
       }) {
    db_.prepare(sql).bind(1, before_ms).run();
  }
  db_.prepare("DELETE FROM cartridges WHERE last_used_at < ?1").bind(1, before_ms).run();
  int removed = static_cast<int>(db_.changes());
  tx.commit();
  return removed;
}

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
