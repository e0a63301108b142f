#include "storage/sqlite/sqlite_migrations.h"

#include "storage/storage_error.h"

namespace qb {

const std::vector<std::string>& sqlite_migrations() {
  static const std::vector<std::string> steps = {
      // 1: persons, devices, cartridges with their versions and files, blocks.
      R"sql(
CREATE TABLE settings (
  name TEXT PRIMARY KEY,
  value BLOB NOT NULL
);
CREATE TABLE persons (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL DEFAULT '',
  plan TEXT NOT NULL DEFAULT 'free',
  plan_status TEXT NOT NULL DEFAULT 'active',
  grace_until INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE devices (
  key TEXT PRIMARY KEY,
  person_id TEXT NOT NULL REFERENCES persons(id),
  name TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'device',
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  removed_at INTEGER
);
CREATE INDEX devices_by_person ON devices(person_id);
CREATE TABLE cartridges (
  id TEXT PRIMARY KEY,
  person_id TEXT NOT NULL REFERENCES persons(id),
  name TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  copied_from TEXT,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL,
  taken_down_at INTEGER,
  takedown_reason TEXT
);
CREATE INDEX cartridges_by_person ON cartridges(person_id);
CREATE TABLE versions (
  cartridge_id TEXT NOT NULL REFERENCES cartridges(id),
  version INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL,
  has_icon INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (cartridge_id, version)
);
CREATE TABLE package_files (
  cartridge_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  path TEXT NOT NULL,
  bytes BLOB NOT NULL,
  PRIMARY KEY (cartridge_id, version, path),
  FOREIGN KEY (cartridge_id, version) REFERENCES versions(cartridge_id, version)
);
CREATE TABLE blocks (
  person_id TEXT NOT NULL REFERENCES persons(id),
  blocked_id TEXT NOT NULL REFERENCES persons(id),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (person_id, blocked_id)
);
)sql",
      // 2: links between devices, personal sync with one sequence, device sync floors.
      R"sql(
ALTER TABLE devices ADD COLUMN sync_floor INTEGER NOT NULL DEFAULT 0;
CREATE TABLE counters (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
INSERT INTO counters (name, value) VALUES ('store_seq', 0);
CREATE TABLE links (
  id TEXT PRIMARY KEY,
  person_id TEXT NOT NULL,
  code TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'open',
  claim_device TEXT NOT NULL DEFAULT '',
  claim_name TEXT NOT NULL DEFAULT '',
  claim_role TEXT NOT NULL DEFAULT '',
  claim_words TEXT NOT NULL DEFAULT '',
  claimed_at INTEGER NOT NULL DEFAULT 0,
  claim_expires_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX links_by_code ON links(code, status);
CREATE INDEX links_by_secret ON links(secret_hash);
CREATE INDEX links_by_person ON links(person_id, status);
CREATE TABLE store_items (
  person_id TEXT NOT NULL,
  cart_key TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT,
  seq INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (person_id, cart_key, key)
) WITHOUT ROWID;
CREATE INDEX store_items_by_seq ON store_items(person_id, cart_key, seq);
)sql",
      // 3: the Studio: drafts among the versions, edits, the person's AI changes.
      R"sql(
ALTER TABLE versions ADD COLUMN state TEXT NOT NULL DEFAULT 'published';
ALTER TABLE versions ADD COLUMN summary TEXT NOT NULL DEFAULT '';
ALTER TABLE persons ADD COLUMN ai_changes_used INTEGER NOT NULL DEFAULT 0;
CREATE TABLE edits (
  id TEXT PRIMARY KEY,
  cartridge_id TEXT NOT NULL REFERENCES cartridges(id),
  person_id TEXT NOT NULL,
  prompt TEXT NOT NULL,
  brain TEXT NOT NULL,
  base_version INTEGER NOT NULL,
  status TEXT NOT NULL,
  log TEXT NOT NULL DEFAULT '[]',
  summary TEXT NOT NULL DEFAULT '',
  error TEXT NOT NULL DEFAULT '',
  draft_version INTEGER,
  taken_by TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX edits_by_cartridge ON edits(cartridge_id, created_at);
CREATE INDEX edits_by_status ON edits(status, brain, created_at);
)sql",
      // 4: live rooms: members, invites, the shared data.
      R"sql(
CREATE TABLE rooms (
  id TEXT PRIMARY KEY,
  cartridge_id TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  name TEXT NOT NULL,
  approve_members INTEGER NOT NULL DEFAULT 1,
  state TEXT NOT NULL DEFAULT 'live',
  delete_after INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX rooms_by_owner ON rooms(owner_id);
CREATE TABLE room_members (
  room_id TEXT NOT NULL,
  person_id TEXT NOT NULL,
  status TEXT NOT NULL,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (room_id, person_id)
) WITHOUT ROWID;
CREATE INDEX room_members_by_person ON room_members(person_id);
CREATE TABLE room_invites (
  code TEXT PRIMARY KEY,
  room_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX room_invites_by_room ON room_invites(room_id);
CREATE TABLE room_items (
  room_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT,
  v INTEGER NOT NULL,
  by TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (room_id, key)
) WITHOUT ROWID;
)sql",
      // 5: the record stamps of a synced collection, kept beside its value.
      R"sql(
ALTER TABLE store_items ADD COLUMN merge TEXT;
)sql",
      // 6: the publishing wait-list and reports.
      R"sql(
CREATE TABLE waitlist (
  cartridge_id TEXT NOT NULL,
  target TEXT NOT NULL,
  person_id TEXT NOT NULL,
  app_name TEXT NOT NULL,
  contact TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (cartridge_id, target)
);
CREATE INDEX waitlist_by_person ON waitlist(person_id);
CREATE TABLE reports (
  id TEXT PRIMARY KEY,
  cartridge_id TEXT NOT NULL,
  room_id TEXT,
  reporter_id TEXT NOT NULL,
  reason TEXT NOT NULL,
  details TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'open'
);
CREATE UNIQUE INDEX reports_open_once ON reports(reporter_id, cartridge_id) WHERE status = 'open';
CREATE INDEX reports_by_cartridge ON reports(cartridge_id);
)sql",
      // 7: each distinct file body kept once, named by its SHA-256 and shared by every version
      // and copy that holds it; a body leaves with the last file that held it. The bodies are
      // hashed twice here rather than the table rewritten to carry the hash beside the bytes.
      R"sql(
CREATE TABLE file_bodies (
  sha256 TEXT PRIMARY KEY,
  bytes BLOB NOT NULL
);
INSERT OR IGNORE INTO file_bodies (sha256, bytes)
  SELECT sha256_hex(bytes), bytes FROM package_files;
CREATE TABLE package_files_by_body (
  cartridge_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  path TEXT NOT NULL,
  sha256 TEXT NOT NULL REFERENCES file_bodies(sha256),
  PRIMARY KEY (cartridge_id, version, path),
  FOREIGN KEY (cartridge_id, version) REFERENCES versions(cartridge_id, version)
);
INSERT INTO package_files_by_body (cartridge_id, version, path, sha256)
  SELECT cartridge_id, version, path, sha256_hex(bytes) FROM package_files;
DROP TABLE package_files;
ALTER TABLE package_files_by_body RENAME TO package_files;
CREATE INDEX package_files_by_sha256 ON package_files(sha256);
CREATE TRIGGER file_bodies_leave_with_last_holder AFTER DELETE ON package_files
WHEN NOT EXISTS (SELECT 1 FROM package_files WHERE sha256 = OLD.sha256)
BEGIN
  DELETE FROM file_bodies WHERE sha256 = OLD.sha256;
END;
)sql",
      // 8: room reminders, and room notifications kept for members who weren't connected.
      R"sql(
CREATE TABLE room_reminders (
  id TEXT PRIMARY KEY,
  room_id TEXT NOT NULL,
  at INTEGER NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  by TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX room_reminders_by_room ON room_reminders(room_id, at);
CREATE INDEX room_reminders_by_time ON room_reminders(at);
CREATE TABLE room_notices (
  id INTEGER PRIMARY KEY,
  room_id TEXT NOT NULL,
  person_id TEXT NOT NULL,
  from_id TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  reminder_id TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX room_notices_by_person ON room_notices(person_id, room_id, id);
CREATE INDEX room_notices_by_expiry ON room_notices(expires_at);
)sql",
      // 9: each copy names its origin, the cartridge at the start of its line of copies, so a
      // take-down still reaches it once a copy between them is gone. Existing copies get the
      // furthest ancestor that can still be reached through their parents. Room items are
      // found by their writer, for the writer's export and erasure.
      R"sql(
ALTER TABLE cartridges ADD COLUMN origin_id TEXT;
WITH RECURSIVE walk(id, at, depth) AS (
  SELECT id, copied_from, 0 FROM cartridges WHERE copied_from IS NOT NULL
  UNION ALL
  SELECT w.id, p.copied_from, w.depth + 1 FROM walk w JOIN cartridges p ON p.id = w.at
  WHERE p.copied_from IS NOT NULL)
UPDATE cartridges SET origin_id =
  (SELECT at FROM walk WHERE walk.id = cartridges.id ORDER BY depth DESC LIMIT 1)
WHERE copied_from IS NOT NULL;
CREATE INDEX cartridges_by_origin ON cartridges(origin_id);
CREATE INDEX room_items_by_writer ON room_items(by, room_id, key);
)sql",
      // 10: each person's synced bytes kept as a running total beside the synced keys, so the
      // quota check of a push reads one row instead of summing every key the person holds.
      // A push adds its batch's difference itself; these triggers keep the total through the
      // keys' other writers (a person joining another, erasure), in the same transaction. A
      // person with nothing left has no row.
      R"sql(
CREATE TABLE synced_usage (
  person_id TEXT PRIMARY KEY,
  bytes INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO synced_usage (person_id, bytes)
  SELECT person_id, SUM(COALESCE(length(CAST(value AS BLOB)), 0) +
                        COALESCE(length(CAST(merge AS BLOB)), 0))
  FROM store_items GROUP BY person_id;
CREATE TRIGGER store_items_usage_moved AFTER UPDATE OF person_id ON store_items BEGIN
  UPDATE synced_usage SET bytes = bytes - (COALESCE(length(CAST(OLD.value AS BLOB)), 0) + COALESCE(length(CAST(OLD.merge AS BLOB)), 0)) WHERE person_id = OLD.person_id;
  DELETE FROM synced_usage WHERE person_id = OLD.person_id AND bytes = 0;
  INSERT INTO synced_usage (person_id, bytes) VALUES (NEW.person_id, COALESCE(length(CAST(NEW.value AS BLOB)), 0) + COALESCE(length(CAST(NEW.merge AS BLOB)), 0))
    ON CONFLICT (person_id) DO UPDATE SET bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER store_items_usage_removed AFTER DELETE ON store_items BEGIN
  UPDATE synced_usage SET bytes = bytes - (COALESCE(length(CAST(OLD.value AS BLOB)), 0) + COALESCE(length(CAST(OLD.merge AS BLOB)), 0)) WHERE person_id = OLD.person_id;
  DELETE FROM synced_usage WHERE person_id = OLD.person_id AND bytes = 0;
END;
)sql",
  };
  return steps;
}

void migrate_sqlite(SqliteDb& db, const std::vector<std::string>& steps) {
  int64_t have = 0;
  {
    auto st = db.prepare("PRAGMA user_version");
    if (st.step()) have = st.int64(0);
  }
  if (have > static_cast<int64_t>(steps.size())) {
    throw StorageError("the data was written by a newer quillbin-server (schema " +
                       std::to_string(have) + "; this one knows " + std::to_string(steps.size()) +
                       ")");
  }
  for (size_t i = static_cast<size_t>(have); i < steps.size(); ++i) {
    SqliteTransaction tx(db);
    db.exec(steps[i]);
    db.exec("PRAGMA user_version = " + std::to_string(i + 1));
    tx.commit();
  }
}

}  // namespace qb
