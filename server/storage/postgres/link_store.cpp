// PostgresLinkStore: links between devices, and moving a device (and what it had) to a person.
#include "storage/postgres/link_store.h"

#include "storage/postgres/person_store.h"
#include "storage/postgres/sync_store.h"
#include "storage/stored_state.h"

namespace qb {
namespace {

// Column order here is the order read_link reads by index.
constexpr const char* kLinkSelect =
    "SELECT id, person_id, code, secret_hash, created_at, expires_at, status, claim_device, "
    "claim_name, claim_role, claim_words, claimed_at, claim_expires_at FROM links ";

Link read_link(const PgResult& r, int row) {
  Link l;
  l.id = r.text(row, 0);
  l.person_id = r.text(row, 1);
  l.code = r.text(row, 2);
  l.secret_hash = r.text(row, 3);
  l.created_at = r.int64(row, 4);
  l.expires_at = r.int64(row, 5);
  l.status = stored_state<LinkStatus>(r.text(row, 6));
  l.claim_device = r.text(row, 7);
  l.claim_name = r.text(row, 8);
  // Empty until the link is claimed.
  if (!r.text(row, 9).empty()) l.claim_role = stored_state<DeviceRole>(r.text(row, 9));
  l.claim_words = r.text(row, 10);
  l.claimed_at = r.int64(row, 11);
  l.claim_expires_at = r.int64(row, 12);
  return l;
}

}  // namespace

// Only the owner side of the link is written; claim_link fills the claim columns later.
void PostgresLinkStore::create_link(const Link& l) {
  run("INSERT INTO links (id, person_id, code, secret_hash, created_at, expires_at) "
      "VALUES ($1, $2, $3, $4, $5, $6)",
      PgParams()
          .add(l.id)
          .add(l.person_id)
          .add(l.code)
          .add(l.secret_hash)
          .add(l.created_at)
          .add(l.expires_at));
}

std::optional<Link> PostgresLinkStore::find_link(const std::string& id) {
  auto r = run(std::string(kLinkSelect) + "WHERE id = $1", PgParams().add(id));
  if (!r.rows()) return std::nullopt;
  return read_link(r, 0);
}

// `column` is pasted into the SQL; the two callers pass only "code" and "secret_hash". Only an
// open link not yet expired at `now_ms` is found, and the first row is taken.
std::optional<Link> PostgresLinkStore::find_link_where(const std::string& column,
                                                       const std::string& value, int64_t now_ms) {
  auto r = run(std::string(kLinkSelect) + "WHERE " + column +
                   " = $1 AND status = 'open' AND expires_at > $2",
               PgParams().add(value).add(now_ms));
  if (!r.rows()) return std::nullopt;
  return read_link(r, 0);
}

std::optional<Link> PostgresLinkStore::find_open_link_by_code(const std::string& code,
                                                              int64_t now_ms) {
  return find_link_where("code", code, now_ms);
}

std::optional<Link> PostgresLinkStore::find_open_link_by_secret(const std::string& secret_hash,
                                                                int64_t now_ms) {
  return find_link_where("secret_hash", secret_hash, now_ms);
}

// Answers true only when this call moved an open, unexpired link to 'pending'; the claim then has
// until `claim_expires_at` to be approved or denied.
bool PostgresLinkStore::claim_link(const std::string& id, const std::string& device_key,
                                   const std::string& name, DeviceRole role,
                                   const std::string& words, int64_t claim_expires_at,
                                   int64_t now_ms) {
  // One statement decides: two claims racing for one code can't both win, whichever
  // instances they reach (the second sees the first's row once it commits).
  return run("UPDATE links SET status = 'pending', claim_device = $2, claim_name = $3, "
             "claim_role = $4, claim_words = $5, claimed_at = $6, claim_expires_at = $7 "
             "WHERE id = $1 AND status = 'open' AND expires_at > $6",
             PgParams()
                 .add(id)
                 .add(device_key)
                 .add(name)
                 .add(to_text(role))
                 .add(words)
                 .add(now_ms)
                 .add(claim_expires_at))
             .affected() == 1;
}

// Claims still waiting for their person's answer whose window has not closed, in the order they
// were made.
std::vector<Link> PostgresLinkStore::pending_links(const std::string& person_id, int64_t now_ms) {
  auto r = run(std::string(kLinkSelect) +
                   "WHERE person_id = $1 AND status = 'pending' AND claim_expires_at > $2 "
                   "ORDER BY claimed_at, id",
               PgParams().add(person_id).add(now_ms));
  std::vector<Link> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_link(r, i));
  return out;
}

// Answers false for a link that is not pending or whose claim window has closed.
bool PostgresLinkStore::deny_link(const std::string& id, int64_t now_ms) {
  return run("UPDATE links SET status = 'denied' WHERE id = $1 AND status = 'pending' "
             "AND claim_expires_at > $2",
             PgParams().add(id).add(now_ms))
             .affected() == 1;
}

// Approves, moves the claiming device to the link's person and, when it changes person, possibly
// merges and renumbers synced items, all in one transaction.
bool PostgresLinkStore::approve_link(const std::string& id, int64_t now_ms) {
  return transaction([&](PgConnection& c) {
    auto link = c.run(
        "SELECT person_id, claim_device, claim_role, claim_name FROM links "
        "WHERE id = $1 AND status = 'pending' AND claim_expires_at > $2",
        PgParams().add(id).add(now_ms));
    if (!link.rows()) return false;
    std::string target = link.text(0, 0), device = link.text(0, 1), role = link.text(0, 2),
                name = link.text(0, 3);
    auto claimer = persons_.find_device_on(c, device);
    // An unknown or removed claiming device refuses the approval, and the link stays pending.
    if (!claimer || claimer->removed) return false;
    c.run("UPDATE links SET status = 'approved' WHERE id = $1", PgParams().add(id));
    // Cursors the device got before this moment describe its old person's data.
    int64_t floor = sync_.take_sequence(c, 1);
    c.run("UPDATE devices SET person_id = $2, role = $3, name = $4, sync_floor = $5 WHERE key = $1",
          PgParams().add(device).add(target).add(role).add(name).add(floor));
    // A device relinked to its own person only gets its role, name and floor changed.
    if (claimer->person_id != target) {
      // The device itself already moved at the update above, so this counts only the old person's
      // other devices that are not removed.
      auto others =
          c.run("SELECT count(*) FROM devices WHERE person_id = $1 AND removed_at IS NULL",
                PgParams().add(claimer->person_id));
      // A person with other devices keeps its data with them; only a device that was alone
      // brings everything along.
      if (others.int64(0, 0) == 0) merge_person_on(c, claimer->person_id, target);
      // Runs whenever the device changed person, merged or not: the target's items numbered below
      // the new floor get fresh numbers, so the device whose cursor is older than the floor still
      // fetches them.
      renumber_store_below(c, target, floor);
    }
    return true;
  });
}

// Counts the person's items below `floor`, takes that many sequence numbers and hands them out in
// the old order. Example: items at 2, 5 and 9 below floor 10, with first 20, become 20, 21 and 22.
void PostgresLinkStore::renumber_store_below(PgConnection& c, const std::string& person_id,
                                             int64_t floor) {
  int64_t below = c.run("SELECT count(*) FROM store_items WHERE person_id = $1 AND seq < $2",
                        PgParams().add(person_id).add(floor))
                      .int64(0, 0);
  // With nothing below the floor no sequence numbers are taken.
  if (below == 0) return;
  const int64_t first = sync_.take_sequence(c, below);
  // In their old order, in one statement however many there are.
  c.run(
      "UPDATE store_items s SET seq = $3 + r.n - 1 FROM (SELECT cart_key, key, "
      "row_number() OVER (ORDER BY seq, cart_key, key) AS n FROM store_items "
      "WHERE person_id = $1 AND seq < $2) r "
      "WHERE s.person_id = $1 AND s.cart_key = r.cart_key AND s.key = r.key",
      PgParams().add(person_id).add(floor).add(first));
}

// Moves everything `from` had to `to` and deletes the `from` person; persons go last, once no row
// points at them.
void PostgresLinkStore::merge_person_on(PgConnection& c, const std::string& from,
                                        const std::string& to) {
  auto both = [&] { return PgParams().add(from).add(to); };
  // Cartridges and edits move as they are, with no check for duplicates.
  c.run("UPDATE cartridges SET person_id = $2 WHERE person_id = $1", both());
  c.run("UPDATE edits SET person_id = $2 WHERE person_id = $1", both());

  // Synced keys: the joined person's value stands; the others move as they are, and
  // approve_link gives them fresh sequence numbers with the person's own, so every device of
  // the person fetches them.
  c.run(
      "UPDATE store_items s SET person_id = $2 WHERE s.person_id = $1 AND NOT EXISTS "
      "(SELECT 1 FROM store_items t WHERE t.person_id = $2 AND t.cart_key = s.cart_key "
      "AND t.key = s.key)",
      both());
  // What is left under `from` are the keys `to` already had, and they are dropped.
  c.run("DELETE FROM store_items WHERE person_id = $1", PgParams().add(from));

  // Blocks made by either stay; blocks of the old person now block the person it became.
  c.run(
      "INSERT INTO blocks (person_id, blocked_id, created_at) "
      "SELECT $2, blocked_id, created_at FROM blocks WHERE person_id = $1 AND blocked_id <> $2 "
      "ON CONFLICT DO NOTHING",
      both());
  // Blocks from `from` are gone now; a block `from` had on `to` itself was not copied, so no one
  // ends up blocking themselves.
  c.run("DELETE FROM blocks WHERE person_id = $1", PgParams().add(from));
  // Blocks others had on `from` now point at `to`, except when the blocker is `to` or already
  // blocks `to`; those left over are deleted next.
  c.run(
      "UPDATE blocks b SET blocked_id = $2 WHERE b.blocked_id = $1 AND b.person_id <> $2 "
      "AND NOT EXISTS (SELECT 1 FROM blocks o WHERE o.person_id = b.person_id "
      "AND o.blocked_id = $2)",
      both());
  c.run("DELETE FROM blocks WHERE blocked_id = $1", PgParams().add(from));

  // Reports and wait-list entries go along; where both sent an open report of the same
  // cartridge, the joined person's stands.
  c.run(
      "UPDATE reports r SET reporter_id = $2 WHERE r.reporter_id = $1 AND NOT (r.status = 'open' "
      "AND EXISTS (SELECT 1 FROM reports o WHERE o.reporter_id = $2 "
      "AND o.cartridge_id = r.cartridge_id AND o.status = 'open'))",
      both());
  // Only the open reports that `to` already had for the same cartridge remain under `from`.
  c.run("DELETE FROM reports WHERE reporter_id = $1", PgParams().add(from));
  // Wait-list entries move with no check for duplicates.
  c.run("UPDATE waitlist SET person_id = $2 WHERE person_id = $1", both());

  // The old display name is taken only when `to` has none.
  c.run(
      "UPDATE persons SET display_name = (SELECT display_name FROM persons WHERE id = $1) "
      "WHERE id = $2 AND display_name = ''",
      both());
  // Any devices still under `from` here are removed ones, since a merge only runs once no other
  // active device is left.
  c.run("UPDATE devices SET person_id = $2 WHERE person_id = $1", both());
  c.run("DELETE FROM persons WHERE id = $1", PgParams().add(from));
}

}  // namespace qb
