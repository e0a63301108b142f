// PostgresStorage: connecting, replay records, persons and devices, blocks, settings and
// erasure. Cartridges, links, sync and the rest live in files of their own.
#include "storage/postgres_storage.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "storage/nonce_journal.h"
#include "storage/postgres_migrations.h"
#include "storage/stored_state.h"

namespace qb {
namespace {

// The column order here is what read_device indexes by. The removed flag is cast to int because
// read_device reads it with int64, so adding or reordering columns must change both places
// together.
constexpr const char* kDeviceColumns =
    "key, person_id, name, role, created_at, last_seen_at, (removed_at IS NOT NULL)::int, "
    "sync_floor";

// Builds a Device from one result row of a kDeviceColumns select. The role is parsed from its
// stored text by stored_state.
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

// The connection parameters every pooled connection starts with: a bound on any statement,
// so a stuck one fails instead of holding its connection for ever.
std::string with_session_options(const std::string& url, const PostgresOptions& options) {
  // This is a libpq "options" parameter, URL-encoded, that sets statement_timeout for the session.
  // PostgreSQL reads a bare number as milliseconds, so the duration's count is taken in those
  // units.
  std::string option = "options=-c%20statement_timeout%3D" +
                       std::to_string(options.statement_timeout.count());
  return url + (url.find('?') == std::string::npos ? "?" : "&") + option;
}

}  // namespace

// The schema is migrated once, here, on a connection from the new pool, before any other method
// can run a query against it.
PostgresStorage::PostgresStorage(const std::string& url, const PostgresOptions& options)
    : pool_(with_session_options(url, options), options.connections, options.wait) {
  auto conn = pool_.take();
  migrate_postgres(*conn, postgres_migrations());
}

// Sleeps a uniform random time below 200 µs times the attempt, with the attempt capped at 20.
// Attempt 3 sleeps under 600 µs, and attempt 50 sleeps under 4000 µs. Attempt 0 gives a bound of
// 0, which libsodium's randombytes_uniform answers with 0.
void PostgresStorage::back_off(int attempt) {
  // Random, so two that collided don't collide again in step; longer as losses repeat.
  uint32_t most_us = 200u * static_cast<uint32_t>(std::min(attempt, 20));
  std::this_thread::sleep_for(std::chrono::microseconds(randombytes_uniform(most_us)));
}

// Each call takes its own pooled connection and runs outside any transaction, so two consecutive
// run calls are not atomic together.
PgResult PostgresStorage::run(const std::string& sql, const PgParams& params) {
  auto conn = pool_.take();
  return conn->run(sql, params);
}

// A claim succeeds when the upsert touches exactly one row. That happens when the digest is new,
// or when it exists but has expired and is taken over with the new expiry. A live digest fails the
// WHERE clause, so 0 rows are affected and the claim is refused.
bool PostgresStorage::claim_nonce(const std::string& key, const std::string& nonce,
                                  int64_t expires_at_ms, int64_t now_ms) {
  auto d = NonceJournal::digest(key, nonce);
  // One statement decides, so the same request sent to two instances at once wins only once.
  bool claimed = run("INSERT INTO nonces (digest, expires_at) VALUES ($1, $2) "
                     "ON CONFLICT (digest) DO UPDATE SET expires_at = EXCLUDED.expires_at "
                     "WHERE nonces.expires_at <= $3",
                     PgParams()
                         .add_bytes({reinterpret_cast<const char*>(d.data()), d.size()})
                         .add(expires_at_ms)
                         .add(now_ms))
                     .affected() == 1;
  // Expired records go in one sweep now and then, not one by one.
  if (++claims_since_sweep_ % 10'000 == 0) {
    // The upsert already takes over expired rows, so this periodic sweep only trims the table. The
    // counter is per instance, so each instance sweeps after 10,000 of its own claims.
    run("DELETE FROM nonces WHERE expires_at <= $1", PgParams().add(now_ms));
  }
  return claimed;
}

// Runs on the caller's connection, so it can see rows the same transaction wrote before they are
// committed.
std::optional<Device> PostgresStorage::find_device_on(PgConnection& c, const std::string& key) {
  auto r = c.run(std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE key = $1",
                 PgParams().add(key));
  if (!r.rows()) return std::nullopt;
  return read_device(r, 0);
}

std::optional<Device> PostgresStorage::find_device(const std::string& key) {
  auto conn = pool_.take();
  return find_device_on(*conn, key);
}

// The first read avoids a transaction for known devices. The second read inside the transaction
// covers a device created between the two. A new device gets created_at and last_seen_at equal to
// now_ms, and is read back so that the column defaults are filled in.
Device PostgresStorage::device_for_key(const std::string& key, const std::string& new_person_id,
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

// Does nothing when the key is unknown.
void PostgresStorage::touch_device(const std::string& key, int64_t now_ms) {
  run("UPDATE devices SET last_seen_at = $2 WHERE key = $1", PgParams().add(key).add(now_ms));
}

// A soft delete: the row stays and find_device still returns it with removed set. Returns false
// for an unknown or already removed key.
bool PostgresStorage::remove_device(const std::string& key, int64_t now_ms) {
  return run("UPDATE devices SET removed_at = $2 WHERE key = $1 AND removed_at IS NULL",
             PgParams().add(key).add(now_ms))
             .affected() > 0;
}

std::optional<Person> PostgresStorage::find_person(const std::string& person_id) {
  auto r = run(
      "SELECT id, display_name, plan, plan_status, grace_until, ai_changes_used FROM persons "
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

// Removed devices are left out. Sorting by key after created_at keeps the order fixed when
// creation times tie.
std::vector<Device> PostgresStorage::devices_of(const std::string& person_id) {
  auto r = run(std::string("SELECT ") + kDeviceColumns +
                   " FROM devices WHERE person_id = $1 AND removed_at IS NULL "
                   "ORDER BY created_at, key",
               PgParams().add(person_id));
  std::vector<Device> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_device(r, i));
  return out;
}

void PostgresStorage::set_display_name(const std::string& person_id, const std::string& name) {
  run("UPDATE persons SET display_name = $2 WHERE id = $1", PgParams().add(person_id).add(name));
}

void PostgresStorage::set_plan(const std::string& person_id, Plan plan, PlanStatus status,
                               std::optional<int64_t> grace_until) {
  run("UPDATE persons SET plan = $2, plan_status = $3, grace_until = $4 WHERE id = $1",
      PgParams().add(person_id).add(to_text(plan)).add(to_text(status)).add(grace_until));
}

// Everything happens in one transaction, in this order. The links statement's subquery reads the
// person's devices, so it must run before the devices are deleted. Room items the person wrote are
// kept and reattributed to kErasedWriter.
void PostgresStorage::delete_person(const std::string& person_id) {
  transaction([&](PgConnection& c) {
    delete_cartridges_on(c, "person_id = $1", PgParams().add(person_id));
    auto owned = c.run("SELECT id FROM rooms WHERE owner_id = $1", PgParams().add(person_id));
    for (int i = 0; i < owned.rows(); ++i) delete_room_on(c, owned.text(i, 0));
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

// Repeating a block is a no-op because of ON CONFLICT DO NOTHING.
void PostgresStorage::add_block(const std::string& person_id, const std::string& blocked_id,
                                int64_t now_ms) {
  run("INSERT INTO blocks (person_id, blocked_id, created_at) VALUES ($1, $2, $3) "
      "ON CONFLICT DO NOTHING",
      PgParams().add(person_id).add(blocked_id).add(now_ms));
}

void PostgresStorage::remove_block(const std::string& person_id, const std::string& blocked_id) {
  run("DELETE FROM blocks WHERE person_id = $1 AND blocked_id = $2",
      PgParams().add(person_id).add(blocked_id));
}

// The inner join drops blocks whose blocked person has no persons row.
std::vector<Block> PostgresStorage::blocks_of(const std::string& person_id) {
  auto r = run(
      "SELECT b.blocked_id, p.display_name FROM blocks b JOIN persons p ON p.id = b.blocked_id "
      "WHERE b.person_id = $1 ORDER BY b.created_at, b.blocked_id",
      PgParams().add(person_id));
  std::vector<Block> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1)});
  return out;
}

// Each caller offers 32 random bytes, but the value returned is whatever was stored first. The two
// statements run on separate connections, so the insert is committed before the select reads it.
std::string PostgresStorage::service_secret(const std::string& name) {
  std::string secret(32, '\0');
  randombytes_buf(secret.data(), secret.size());
  // Instances starting together each offer one; the first stored is everyone's.
  run("INSERT INTO settings (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING",
      PgParams().add(name).add_bytes(secret));
  auto r = run("SELECT value FROM settings WHERE name = $1", PgParams().add(name));
  if (!r.rows()) throw StorageError("the service secret " + name + " isn't stored");
  return r.bytes(0, 0);
}

}  // namespace qb
