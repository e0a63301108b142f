/*
 * Keeps the PostgreSQL schema as an ordered list of SQL steps and applies the ones a database has
 * not yet taken. migrate_postgres opens one transaction and takes a transaction-scoped advisory
 * lock. It reads the count of steps taken from the one-row schema_version table, runs every later
 * step in order and writes the new count before committing. Any exception rolls the whole
 * transaction back and is rethrown. The count indexes into the list, so a step's place is fixed
 * once a database has recorded taking it.
 */
#include "storage/postgres/postgres_migrations.h"

namespace qb {
namespace {
// Any number both sides agree on; it only has to differ from other users' advisory locks.
constexpr int64_t kMigrationLock = 0x71b1'5c4e'4d61;
}  // namespace

// Builds the list once, on first call, as a function-local static, and returns a reference that
// stays valid for the rest of the program. A database at count n runs steps[n] onward, so a new
// step goes at the end, and changing an earlier one reaches only databases below it. Step 2's walk
// follows copied_from upward, and DISTINCT ON keeps the deepest row per copy. With A, B copied
// from A and C copied from B, it yields (B,A,0), (C,B,0) and (C,A,1), so both copies get origin A.
// A parent id with no row ends the walk, and that id becomes the origin.
const std::vector<std::string>& postgres_migrations() {
  // The tables and columns are SQLite's (sqlite_migrations.cpp) as they stand after its last step,
  // so data moves between the two one table at a time; plus the replay records, which SQLite
  // keeps in a journal file beside the database. Texts compare byte by byte, as in SQLite,
  // whatever the database's own locale: orders and key ranges come out the same on both.
  // Foreign keys may wait for the end of a transaction (DEFERRABLE), so a move from SQLite can
  // copy the tables in any order.
  static const std::vector<std::string> steps = {
      // 1: everything up to file bodies shared by their SHA-256; the replay records.
      R"sql(
CREATE TABLE settings (
  name TEXT COLLATE "C" PRIMARY KEY,
  value BYTEA NOT NULL
);
CREATE TABLE persons (
  id TEXT COLLATE "C" PRIMARY KEY,
  display_name TEXT COLLATE "C" NOT NULL DEFAULT '',
  plan TEXT COLLATE "C" NOT NULL DEFAULT 'free',
  plan_status TEXT COLLATE "C" NOT NULL DEFAULT 'active',
  grace_until BIGINT,
  created_at BIGINT NOT NULL,
  ai_changes_used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE devices (
  key TEXT COLLATE "C" PRIMARY KEY,
  person_id TEXT COLLATE "C" NOT NULL REFERENCES persons(id) DEFERRABLE,
  name TEXT COLLATE "C" NOT NULL DEFAULT '',
  role TEXT COLLATE "C" NOT NULL DEFAULT 'device',
  created_at BIGINT NOT NULL,
  last_seen_at BIGINT NOT NULL,
  removed_at BIGINT,
  sync_floor BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX devices_by_person ON devices(person_id);
CREATE TABLE cartridges (
  id TEXT COLLATE "C" PRIMARY KEY,
  person_id TEXT COLLATE "C" NOT NULL REFERENCES persons(id) DEFERRABLE,
  name TEXT COLLATE "C" NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  copied_from TEXT COLLATE "C",
  created_at BIGINT NOT NULL,
  last_used_at BIGINT NOT NULL,
  taken_down_at BIGINT,
  takedown_reason TEXT COLLATE "C"
);
CREATE INDEX cartridges_by_person ON cartridges(person_id);
CREATE INDEX cartridges_by_source ON cartridges(copied_from);
CREATE TABLE versions (
  cartridge_id TEXT COLLATE "C" NOT NULL REFERENCES cartridges(id) DEFERRABLE,
  version INTEGER NOT NULL,
  size_bytes BIGINT NOT NULL,
  has_icon INTEGER NOT NULL,
  created_at BIGINT NOT NULL,
  state TEXT COLLATE "C" NOT NULL DEFAULT 'published',
  summary TEXT COLLATE "C" NOT NULL DEFAULT '',
  PRIMARY KEY (cartridge_id, version)
);
CREATE TABLE file_bodies (
  sha256 TEXT COLLATE "C" PRIMARY KEY,
  bytes BYTEA NOT NULL
);
CREATE TABLE package_files (
  cartridge_id TEXT COLLATE "C" NOT NULL,
  version INTEGER NOT NULL,
  path TEXT COLLATE "C" NOT NULL,
  sha256 TEXT COLLATE "C" NOT NULL REFERENCES file_bodies(sha256) DEFERRABLE,
  PRIMARY KEY (cartridge_id, version, path),
  FOREIGN KEY (cartridge_id, version) REFERENCES versions(cartridge_id, version) DEFERRABLE
);
CREATE INDEX package_files_by_sha256 ON package_files(sha256);
-- A body leaves with the last file that held it, whichever way files are removed.
CREATE FUNCTION file_bodies_leave_with_last_holder() RETURNS trigger LANGUAGE plpgsql AS $fn$
BEGIN
  DELETE FROM file_bodies b WHERE b.sha256 = OLD.sha256
    AND NOT EXISTS (SELECT 1 FROM package_files f WHERE f.sha256 = OLD.sha256);
  RETURN NULL;
END
$fn$;
CREATE TRIGGER file_bodies_leave_with_last_holder AFTER DELETE ON package_files
  FOR EACH ROW EXECUTE FUNCTION file_bodies_leave_with_last_holder();
CREATE TABLE blocks (
  person_id TEXT COLLATE "C" NOT NULL REFERENCES persons(id) DEFERRABLE,
  blocked_id TEXT COLLATE "C" NOT NULL REFERENCES persons(id) DEFERRABLE,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (person_id, blocked_id)
);
CREATE INDEX blocks_by_blocked ON blocks(blocked_id);
CREATE TABLE counters (
  name TEXT COLLATE "C" PRIMARY KEY,
  value BIGINT NOT NULL
);
INSERT INTO counters (name, value) VALUES ('store_seq', 0);
CREATE TABLE links (
  id TEXT COLLATE "C" PRIMARY KEY,
  person_id TEXT COLLATE "C" NOT NULL,
  code TEXT COLLATE "C" NOT NULL,
  secret_hash TEXT COLLATE "C" NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  status TEXT COLLATE "C" NOT NULL DEFAULT 'open',
  claim_device TEXT COLLATE "C" NOT NULL DEFAULT '',
  claim_name TEXT COLLATE "C" NOT NULL DEFAULT '',
  claim_role TEXT COLLATE "C" NOT NULL DEFAULT '',
  claim_words TEXT COLLATE "C" NOT NULL DEFAULT '',
  claimed_at BIGINT NOT NULL DEFAULT 0,
  claim_expires_at BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX links_by_code ON links(code, status);
CREATE INDEX links_by_secret ON links(secret_hash);
CREATE INDEX links_by_person ON links(person_id, status);
CREATE TABLE store_items (
  person_id TEXT COLLATE "C" NOT NULL,
  cart_key TEXT COLLATE "C" NOT NULL,
  key TEXT COLLATE "C" NOT NULL,
  value TEXT COLLATE "C",
  seq BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  merge TEXT COLLATE "C",
  PRIMARY KEY (person_id, cart_key, key)
);
CREATE INDEX store_items_by_seq ON store_items(person_id, cart_key, seq);
CREATE TABLE edits (
  id TEXT COLLATE "C" PRIMARY KEY,
  cartridge_id TEXT COLLATE "C" NOT NULL REFERENCES cartridges(id) DEFERRABLE,
  person_id TEXT COLLATE "C" NOT NULL,
  prompt TEXT COLLATE "C" NOT NULL,
  brain TEXT COLLATE "C" NOT NULL,
  base_version INTEGER NOT NULL,
  status TEXT COLLATE "C" NOT NULL,
  log TEXT COLLATE "C" NOT NULL DEFAULT '[]',
  summary TEXT COLLATE "C" NOT NULL DEFAULT '',
  error TEXT COLLATE "C" NOT NULL DEFAULT '',
  draft_version INTEGER,
  taken_by TEXT COLLATE "C" NOT NULL DEFAULT '',
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  made BIGSERIAL NOT NULL  -- the order edits arrived in, for those made in the same ms
);
CREATE INDEX edits_by_cartridge ON edits(cartridge_id, created_at);
CREATE INDEX edits_by_status ON edits(status, brain, created_at);
CREATE TABLE rooms (
  id TEXT COLLATE "C" PRIMARY KEY,
  cartridge_id TEXT COLLATE "C" NOT NULL,
  owner_id TEXT COLLATE "C" NOT NULL,
  name TEXT COLLATE "C" NOT NULL,
  approve_members INTEGER NOT NULL DEFAULT 1,
  state TEXT COLLATE "C" NOT NULL DEFAULT 'live',
  delete_after BIGINT,
  created_at BIGINT NOT NULL
);
CREATE INDEX rooms_by_owner ON rooms(owner_id);
CREATE TABLE room_members (
  room_id TEXT COLLATE "C" NOT NULL,
  person_id TEXT COLLATE "C" NOT NULL,
  status TEXT COLLATE "C" NOT NULL,
  joined_at BIGINT NOT NULL,
  PRIMARY KEY (room_id, person_id)
);
CREATE INDEX room_members_by_person ON room_members(person_id);
CREATE TABLE room_invites (
  code TEXT COLLATE "C" PRIMARY KEY,
  room_id TEXT COLLATE "C" NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX room_invites_by_room ON room_invites(room_id);
CREATE TABLE room_items (
  room_id TEXT COLLATE "C" NOT NULL,
  key TEXT COLLATE "C" NOT NULL,
  value TEXT COLLATE "C",
  v BIGINT NOT NULL,
  by TEXT COLLATE "C" NOT NULL,
  at BIGINT NOT NULL,
  PRIMARY KEY (room_id, key)
);
CREATE TABLE waitlist (
  cartridge_id TEXT COLLATE "C" NOT NULL,
  target TEXT COLLATE "C" NOT NULL,
  person_id TEXT COLLATE "C" NOT NULL,
  app_name TEXT COLLATE "C" NOT NULL,
  contact TEXT COLLATE "C" NOT NULL DEFAULT '',
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  PRIMARY KEY (cartridge_id, target)
);
CREATE INDEX waitlist_by_person ON waitlist(person_id);
CREATE TABLE reports (
  id TEXT COLLATE "C" PRIMARY KEY,
  cartridge_id TEXT COLLATE "C" NOT NULL,
  room_id TEXT COLLATE "C",
  reporter_id TEXT COLLATE "C" NOT NULL,
  reason TEXT COLLATE "C" NOT NULL,
  details TEXT COLLATE "C" NOT NULL,
  created_at BIGINT NOT NULL,
  status TEXT COLLATE "C" NOT NULL DEFAULT 'open'
);
CREATE UNIQUE INDEX reports_open_once ON reports(reporter_id, cartridge_id) WHERE status = 'open';
CREATE INDEX reports_by_cartridge ON reports(cartridge_id);
CREATE TABLE room_reminders (
  id TEXT COLLATE "C" PRIMARY KEY,
  room_id TEXT COLLATE "C" NOT NULL,
  at BIGINT NOT NULL,
  title TEXT COLLATE "C" NOT NULL,
  body TEXT COLLATE "C" NOT NULL,
  by TEXT COLLATE "C" NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX room_reminders_by_room ON room_reminders(room_id, at);
CREATE INDEX room_reminders_by_time ON room_reminders(at);
CREATE TABLE room_notices (
  id BIGSERIAL PRIMARY KEY,
  room_id TEXT COLLATE "C" NOT NULL,
  person_id TEXT COLLATE "C" NOT NULL,
  from_id TEXT COLLATE "C" NOT NULL,
  title TEXT COLLATE "C" NOT NULL,
  body TEXT COLLATE "C" NOT NULL,
  reminder_id TEXT COLLATE "C" NOT NULL DEFAULT '',
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX room_notices_by_person ON room_notices(person_id, room_id, id);
CREATE INDEX room_notices_by_expiry ON room_notices(expires_at);
CREATE TABLE nonces (
  digest BYTEA PRIMARY KEY,
  expires_at BIGINT NOT NULL
);
CREATE INDEX nonces_by_expiry ON nonces(expires_at);
)sql",
      // 2: each copy names its origin; room items by writer (SQLite's step 9).
      R"sql(
ALTER TABLE cartridges ADD COLUMN origin_id TEXT COLLATE "C";
WITH RECURSIVE walk(id, at, depth) AS (
  SELECT id, copied_from, 0 FROM cartridges WHERE copied_from IS NOT NULL
  UNION ALL
  SELECT w.id, p.copied_from, w.depth + 1 FROM walk w JOIN cartridges p ON p.id = w.at
  WHERE p.copied_from IS NOT NULL)
UPDATE cartridges c SET origin_id = w.at
FROM (SELECT DISTINCT ON (id) id, at FROM walk ORDER BY id, depth DESC) w
WHERE c.id = w.id;
CREATE INDEX cartridges_by_origin ON cartridges(origin_id);
CREATE INDEX room_items_by_writer ON room_items(by, room_id, key);
)sql",
      // 3: each person's synced bytes as a running total (SQLite's step 10): a push adds its
      // batch's difference, the trigger keeps it through the keys' other writers.
      R"sql(
CREATE TABLE synced_usage (
  person_id TEXT COLLATE "C" PRIMARY KEY,
  bytes BIGINT NOT NULL
);
INSERT INTO synced_usage (person_id, bytes)
  SELECT person_id, SUM(COALESCE(octet_length(value), 0) + COALESCE(octet_length(merge), 0))
  FROM store_items GROUP BY person_id;
CREATE FUNCTION store_items_usage() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE synced_usage
    SET bytes = bytes - (COALESCE(octet_length(OLD.value), 0) + COALESCE(octet_length(OLD.merge), 0))
    WHERE person_id = OLD.person_id;
  DELETE FROM synced_usage WHERE person_id = OLD.person_id AND bytes = 0;
  IF TG_OP = 'UPDATE' THEN
    INSERT INTO synced_usage (person_id, bytes)
      VALUES (NEW.person_id, COALESCE(octet_length(NEW.value), 0) + COALESCE(octet_length(NEW.merge), 0))
      ON CONFLICT (person_id) DO UPDATE SET bytes = synced_usage.bytes + EXCLUDED.bytes;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER store_items_usage AFTER DELETE OR UPDATE OF person_id
  ON store_items FOR EACH ROW EXECUTE FUNCTION store_items_usage();
)sql",
  };
  // Step 3 seeds each total as octet_length of value plus merge, with NULL counting 0: rows
  // 'abc'/NULL and 'de'/'x' give 6, and a person with no items gets no row. The trigger takes a
  // deleted or re-owned row's old bytes off OLD.person_id and drops that total when it reaches 0.
  // On an UPDATE naming person_id, it then adds the new row's bytes to NEW.person_id, creating
  // that row if needed. Inserts, and updates leaving person_id out of SET, don't fire it. Step 1's
  // body trigger runs only on package_files deletes, so a body that no file has held yet stays.
  return steps;
}

void migrate_postgres(PgConnection& conn, const std::vector<std::string>& steps) {
  // The lock and every step belong to this one transaction, so the lock is released at COMMIT or
  // ROLLBACK, and a failing step leaves both the schema and its count as they were.
  conn.exec("BEGIN");
  try {
    // A second instance starting at the same time waits here until the first commits, then reads
    // the count the first wrote and finds no steps left.
    conn.run("SELECT pg_advisory_xact_lock($1)", PgParams().add(kMigrationLock));
    // On a new database this creates the table inside the same transaction; IF NOT EXISTS leaves
    // an existing one alone.
    conn.exec("CREATE TABLE IF NOT EXISTS schema_version (steps INTEGER NOT NULL)");
    auto have_rows = conn.run("SELECT steps FROM schema_version");
    // No row means a database that has taken no step; the row added on the next line gives the
    // UPDATE below something to set.
    int64_t have = have_rows.rows() ? have_rows.int64(0, 0) : 0;
    if (!have_rows.rows()) conn.exec("INSERT INTO schema_version (steps) VALUES (0)");
    // A count above the list's size means steps this build doesn't know; it throws before any step
    // runs.
    if (have > static_cast<int64_t>(steps.size())) {
      throw StorageError("the database was written by a newer quillbin-server (schema " +
                         std::to_string(have) + "; this one knows " + std::to_string(steps.size()) +
                         ")");
    }
    // Runs the steps from index have onward. At count 1 with three steps, steps[1] and steps[2]
    // run and 3 is written; at count 3 the loop runs nothing and the count is rewritten unchanged.
    for (size_t i = static_cast<size_t>(have); i < steps.size(); ++i) conn.exec(steps[i]);
    conn.run("UPDATE schema_version SET steps = $1",
             PgParams().add(static_cast<int64_t>(steps.size())));
    // Only after COMMIT do other instances see the new steps and count, and the advisory lock is
    // released along with it.
    conn.exec("COMMIT");
  } catch (...) {
    // Any failure, the newer-schema check included, ends the transaction here before the error
    // goes on.
    try {
      conn.exec("ROLLBACK");
    } catch (...) {
      // The connection is gone; the server rolled back for us.
    }
    // Rethrows the original exception, never one from ROLLBACK, which the inner catch swallows.
    throw;
  }
}

}  // namespace qb
