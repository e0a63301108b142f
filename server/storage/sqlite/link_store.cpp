// SqliteLinkStore: links between devices, and moving a device (and what it had) to a person.
#include "storage/sqlite/link_store.h"

#include "storage/sqlite/person_store.h"
#include "storage/sqlite/sync_store.h"
#include "storage/stored_state.h"

namespace qb {
namespace {

// The column order is the one read_link reads by index.
constexpr const char* kLinkSelect =
    "SELECT id, person_id, code, secret_hash, created_at, expires_at, status, claim_device, "
    "claim_name, claim_role, claim_words, claimed_at, claim_expires_at FROM links ";

Link read_link(const SqliteStatement& st) {
  Link l;
  l.id = st.text(0);
  l.person_id = st.text(1);
  l.code = st.text(2);
  l.secret_hash = st.text(3);
  l.created_at = st.int64(4);
  l.expires_at = st.int64(5);
  l.status = stored_state<LinkStatus>(st.text(6));
  l.claim_device = st.text(7);
  l.claim_name = st.text(8);
  // Empty until the link is claimed.
  if (!st.text(9).empty()) l.claim_role = stored_state<DeviceRole>(st.text(9));
  l.claim_words = st.text(10);
  l.claimed_at = st.int64(11);
  l.claim_expires_at = st.int64(12);
  return l;
}

}  // namespace

// Only these six columns are written; status and the claim fields take the table's own values.
void SqliteLinkStore::create_link(const Link& l) {
  std::lock_guard lock(mutex_);
  db_.prepare(
         "INSERT INTO links (id, person_id, code, secret_hash, created_at, expires_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      .bind(1, l.id)
      .bind(2, l.person_id)
      .bind(3, l.code)
      .bind(4, l.secret_hash)
      .bind(5, l.created_at)
      .bind(6, l.expires_at)
      .run();
}

std::optional<Link> SqliteLinkStore::find_link(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kLinkSelect) + "WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return read_link(st);
}

// `column` goes into the SQL text, and the two callers below pass only code or secret_hash. A link
// matches while it is open and expires_at is after now_ms; if several match, the first row found
// answers.
std::optional<Link> SqliteLinkStore::find_link_where(const std::string& column,
                                                     const std::string& value, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kLinkSelect) + "WHERE " + column +
                        " = ?1 AND status = 'open' AND expires_at > ?2");
  st.bind(1, value).bind(2, now_ms);
  if (!st.step()) return std::nullopt;
  return read_link(st);
}

std::optional<Link> SqliteLinkStore::find_open_link_by_code(const std::string& code,
                                                            int64_t now_ms) {
  return find_link_where("code", code, now_ms);
}

std::optional<Link> SqliteLinkStore::find_open_link_by_secret(const std::string& secret_hash,
                                                              int64_t now_ms) {
  return find_link_where("secret_hash", secret_hash, now_ms);
}

// It moves an open, unexpired link to pending, and now_ms is both the claim time and the moment
// the expiry is checked against. A link already claimed, expired or unknown answers false.
bool SqliteLinkStore::claim_link(const std::string& id, const std::string& device_key,
                                 const std::string& name, DeviceRole role, const std::string& words,
                                 int64_t claim_expires_at, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // One statement decides: two claims racing for one code can't both win.
  db_.prepare(
         "UPDATE links SET status = 'pending', claim_device = ?2, claim_name = ?3, "
         "claim_role = ?4, claim_words = ?5, claimed_at = ?6, claim_expires_at = ?7 "
         "WHERE id = ?1 AND status = 'open' AND expires_at > ?6")
      .bind(1, id)
      .bind(2, device_key)
      .bind(3, name)
      .bind(4, to_text(role))
      .bind(5, words)
      .bind(6, now_ms)
      .bind(7, claim_expires_at)
      .run();
  return db_.changes() == 1;
}

// Only claims whose own window hasn't passed are listed, oldest claim first, with id breaking
// ties.
std::vector<Link> SqliteLinkStore::pending_links(const std::string& person_id, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare(std::string(kLinkSelect) +
                        "WHERE person_id = ?1 AND status = 'pending' AND claim_expires_at > ?2 "
                        "ORDER BY claimed_at, id");
  st.bind(1, person_id).bind(2, now_ms);
  std::vector<Link> out;
  while (st.step()) out.push_back(read_link(st));
  return out;
}

// A claim whose window has passed can't be denied and answers false.
bool SqliteLinkStore::deny_link(const std::string& id, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  db_.prepare(
         "UPDATE links SET status = 'denied' WHERE id = ?1 AND status = 'pending' "
         "AND claim_expires_at > ?2")
      .bind(1, id)
      .bind(2, now_ms)
      .run();
  return db_.changes() == 1;
}

// The link goes from pending to approved, and the claiming device moves to the link's person with
// the claimed role and name. If the device came from another person, that person's data may
// follow, all in one transaction.
bool SqliteLinkStore::approve_link(const std::string& id, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  SqliteTransaction tx(db_);
  db_.prepare(
         "UPDATE links SET status = 'approved' WHERE id = ?1 AND status = 'pending' "
         "AND claim_expires_at > ?2")
      .bind(1, id)
      .bind(2, now_ms)
      .run();
  // It answers false when the link isn't pending or its claim window has passed.
  if (db_.changes() != 1) return false;
  std::string target, device, role, name;
  {
    auto st = db_.prepare(
        "SELECT person_id, claim_device, claim_role, claim_name FROM links WHERE id = ?1");
    st.bind(1, id);
    st.step();
    target = st.text(0), device = st.text(1), role = st.text(2), name = st.text(3);
  }
  // The device row is read before the update below, so its person_id is the person it came from.
  auto claimer = persons_.find_device_locked(device);
  if (!claimer || claimer->removed) return false;  // rolled back: nothing changes
  // Cursors the device got before this moment describe its old person's data.
  int64_t floor = sync_.take_sequence(1);
  // This runs even when the device already belongs to the link's person; then only role, name and
  // sync_floor change.
  db_.prepare(
         "UPDATE devices SET person_id = ?2, role = ?3, name = ?4, sync_floor = ?5 WHERE key = ?1")
      .bind(1, device)
      .bind(2, target)
      .bind(3, role)
      .bind(4, name)
      .bind(5, floor)
      .run();
  if (claimer->person_id != target) {
    auto st =
        db_.prepare("SELECT count(*) FROM devices WHERE person_id = ?1 AND removed_at IS NULL");
    st.bind(1, claimer->person_id);
    st.step();
    bool alone = st.int64(0) == 0;
    // A person with other devices keeps its data with them; only a device that was alone
    // brings everything along.
    if (alone) merge_person_locked(claimer->person_id, target);
    // Whenever the device changed person, merged or not, every item of the link's person numbered
    // below the floor, its own and any merged in, gets a number above it.
    renumber_store_below(target, floor);
  }
  tx.commit();
  return true;
}

// It reserves one new sequence number per item below `floor` and gives them out in the items' old
// order. Items at 4, 9 and 12 below a floor of 20, with take_sequence answering 31, become 31, 32
// and 33. Items at or above the floor keep their numbers, and with none below it returns early.
void SqliteLinkStore::renumber_store_below(const std::string& person_id, int64_t floor) {
  auto count = db_.prepare("SELECT count(*) FROM store_items WHERE person_id = ?1 AND seq < ?2");
  count.bind(1, person_id).bind(2, floor);
  int64_t below = count.step() ? count.int64(0) : 0;
  if (below == 0) return;
  const int64_t first = sync_.take_sequence(below);
  // In their old order, in one statement however many there are.
  db_.prepare(
         "UPDATE store_items SET seq = ?3 + r.n - 1 FROM (SELECT cart_key, key, "
         "row_number() OVER (ORDER BY seq, cart_key, key) AS n FROM store_items "
         "WHERE person_id = ?1 AND seq < ?2) AS r "
         "WHERE store_items.person_id = ?1 AND store_items.cart_key = r.cart_key "
         "AND store_items.key = r.key")
      .bind(1, person_id)
      .bind(2, floor)
      .bind(3, first)
      .run();
}

// It moves everything the person `from` owns to `to` and then deletes `from`, running inside
// approve_link's transaction.
void SqliteLinkStore::merge_person_locked(const std::string& from, const std::string& to) {
  db_.prepare("UPDATE cartridges SET person_id = ?2 WHERE person_id = ?1")
      .bind(1, from)
      .bind(2, to)
      .run();
  db_.prepare("UPDATE edits SET person_id = ?2 WHERE person_id = ?1")
      .bind(1, from)
      .bind(2, to)
      .run();

  // Synced keys: the joined person's value stands; the others move as they are, and
  // approve_link gives them fresh sequence numbers with the person's own, so every device of
  // the person fetches them.
  db_.prepare("UPDATE OR IGNORE store_items SET person_id = ?2 WHERE person_id = ?1")
      .bind(1, from)
      .bind(2, to)
      .run();
  // UPDATE OR IGNORE leaves behind the rows whose key `to` already has, and deleting them is what
  // lets the joined person's value stand.
  db_.prepare("DELETE FROM store_items WHERE person_id = ?1").bind(1, from).run();

  // Blocks made by either stay; blocks of the old person now block the person it became.
  db_.prepare(
         "INSERT OR IGNORE INTO blocks (person_id, blocked_id, created_at) "
         "SELECT ?2, blocked_id, created_at FROM blocks WHERE person_id = ?1 AND blocked_id != ?2")
      .bind(1, from)
      .bind(2, to)
      .run();
  db_.prepare("DELETE FROM blocks WHERE person_id = ?1").bind(1, from).run();
  // Blocks of `from` by others now name `to`. The block `to` itself holds on `from` is skipped,
  // and rows that would duplicate one `to` already has are ignored, then deleted below.
  db_.prepare(
         "UPDATE OR IGNORE blocks SET blocked_id = ?2 WHERE blocked_id = ?1 AND person_id != ?2")
      .bind(1, from)
      .bind(2, to)
      .run();
  db_.prepare("DELETE FROM blocks WHERE blocked_id = ?1").bind(1, from).run();

  // Reports and wait-list entries go along; where both sent an open report of the same
  // cartridge, the joined person's stands.
  db_.prepare("UPDATE OR IGNORE reports SET reporter_id = ?2 WHERE reporter_id = ?1")
      .bind(1, from)
      .bind(2, to)
      .run();
  // The reports left behind by OR IGNORE are the duplicates, and they are deleted.
  db_.prepare("DELETE FROM reports WHERE reporter_id = ?1").bind(1, from).run();
  db_.prepare("UPDATE waitlist SET person_id = ?2 WHERE person_id = ?1")
      .bind(1, from)
      .bind(2, to)
      .run();

  // The old person's name is taken only when `to` has none.
  db_.prepare(
         "UPDATE persons SET display_name = (SELECT display_name FROM persons WHERE id = ?1) "
         "WHERE id = ?2 AND display_name = ''")
      .bind(1, from)
      .bind(2, to)
      .run();
  // When called from approve_link, only removed devices are still under `from`; they move too, so
  // none points at the deleted person.
  db_.prepare("UPDATE devices SET person_id = ?2 WHERE person_id = ?1")
      .bind(1, from)
      .bind(2, to)
      .run();
  db_.prepare("DELETE FROM persons WHERE id = ?1").bind(1, from).run();
}

}  // namespace qb
