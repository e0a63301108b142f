// Moving a data folder to PostgreSQL: with data of every kind, the PostgreSQL store then gives
// the same answers as the SQLite one did, replayed requests stay refused, and a database that
// already holds data is left alone.
#include <map>

#include "storage/sqlite_to_postgres.h"
#include "storage_backends.h"

namespace qb {
namespace {

// Everything a person can have, through the store's own calls.
void fill(const Stores& s) {
  // Two persons, so per-person answers can be told apart after the move.
  s.persons.device_for_key("ed25519:ana", "p_ana", 1);
  s.persons.device_for_key("ed25519:bo", "p_bo", 2);
  s.persons.set_display_name("p_ana", "Ana");
  s.persons.set_plan("p_ana", Plan::kLive, PlanStatus::kGrace, 9'000);
  s.cartridges.create_cartridge("c_one", "p_ana", "Notes", 3);
  // The icon holds a NUL and non-ASCII bytes, so its body must be copied as bytes; it is compared
  // with the SQLite answer below.
  s.cartridges.add_version(
      "c_one", 10, {{"index.html", "v1"}, {"icon.png", std::string("\x89PNG\0\xff", 6)}}, true, 4);
  // The copy shares c_one's bodies, which is why file_bodies counts 3.
  s.cartridges.copy_cartridge("c_one", "c_copy", "p_bo", 5);
  Edit e{"e_1", "c_one", "p_ana", "Bigger", EditBrain::kAi, 1, EditStatus::kQueued};
  e.created_at = e.updated_at = 6;
  s.edits.create_edit(e);
  // Taking and finishing the AI edit leaves e_1 DraftReady, version 2 a draft and ai_changes_used
  // at 1, all checked after the move.
  s.edits.take_ai_edit(7);
  s.edits.finish_edit("e_1", "Bigger buttons", 11, {{"index.html", "v2"}}, false, true, 8);
  // b has no value. a ("1") and c ("\"x\"") add 1 and 3 bytes, the synced total of 4 checked
  // later, and "4" under d raises it to 5.
  s.sync.put_store_changes("p_ana", "ck", {{"a", "1"}, {"b", std::nullopt}, {"c", "\"x\""}}, 9);
  s.blocks.add_block("p_ana", "p_bo", 10);
  Link l;
  l.id = "l_1", l.person_id = "p_ana", l.code = "AAAA-BBBB", l.secret_hash = "h",
  l.expires_at = 1'000'000;
  s.links.create_link(l);
  // Room r_1 gets one pending member, an invite, an item, a reminder and a notice kept for p_bo.
  s.rooms.create_room(
      {"r_1", "c_one", "p_ana", "Game night", true, RoomState::kLive, std::nullopt, 11});
  s.rooms.join_room("r_1", "p_bo", MemberStatus::kPending, 12);
  s.rooms.add_room_invite({"INV1", "r_1", 1'000'000}, 12, 20);
  s.rooms.put_room_items({{"r_1", "score", "3", "p_ana", 13, {100, 100'000}}});
  s.rooms.add_room_reminder({"rm_1", "r_1", 500'000, "Vote", "", "p_ana", 13}, 10, 10);
  s.rooms.keep_room_notice({"r_1", "p_ana", "Hello", "body", "", 13, 900'000}, {"p_bo"}, 10);
  s.reports.join_waitlist({{"c_one", "ios", "p_ana", "Notes app", "", 14, 14}});
  // An open report, counted by open_reports after the move.
  s.reports.add_report(
      {"rp_1", "c_one", "r_1", "p_bo", "spam", "details", 15, ReportStatus::kOpen});
  s.secrets.service_secret("file_paths");
  // A claimed nonce whose refusal must survive the move.
  s.nonces.claim_nonce("ed25519:ana", "n-1", 2'000'000, 16);
}

TEST(SqliteToPostgres, GivesTheSameAnswersAndRefusesAFullTarget) {
  ASSERT_GE(sodium_init(), 0);
  testing::SqliteBackend from;
  testing::PostgresBackend to;
  auto sqlite = from.open();
  fill(sqlite->stores());
  // Closes the SQLite store before copying from its folder.
  sqlite.reset();  // the service stops before moving

  std::vector<CopiedTable> tables;
  // The copy reports each table with its row count.
  ASSERT_NO_THROW(tables = copy_sqlite_to_postgres(from.folder(), to.url(), 20));
  EXPECT_GE(tables.size(), 15u);
  std::map<std::string, int64_t> rows;
  for (const auto& t : tables) rows[t.name] = t.rows;
  EXPECT_EQ(rows["persons"], 2);
  EXPECT_EQ(rows["file_bodies"], 3);  // v1, the icon and v2: the copy holds no body of its own
  EXPECT_EQ(rows["nonces"], 1);

  // Both stores are opened on the same data, so each answer is compared side by side.
  auto from_store = from.open();
  auto to_store = to.open();
  Stores a = from_store->stores(), b = to_store->stores();
  EXPECT_EQ(a.persons.find_person("p_ana")->display_name,
            b.persons.find_person("p_ana")->display_name);
  EXPECT_EQ(b.persons.find_person("p_ana")->grace_until, 9'000);
  EXPECT_EQ(b.persons.find_person("p_ana")->ai_changes_used, 1);
  EXPECT_EQ(b.persons.devices_of("p_bo").size(), 1u);
  EXPECT_EQ(b.cartridges.package_files("c_one", 1).size(), 2u);
  EXPECT_EQ(b.cartridges.package_file("c_one", 1, "icon.png"),
            a.cartridges.package_file("c_one", 1, "icon.png"));
  EXPECT_EQ(b.cartridges.package_file("c_copy", 1, "index.html"), "v1");
  EXPECT_EQ(b.cartridges.find_version("c_one", 2)->state, VersionState::kDraft);
  ASSERT_EQ(b.edits.edits_of("c_one", 10).size(), 1u);
  EXPECT_EQ(b.edits.edits_of("c_one", 10)[0].status, EditStatus::kDraftReady);
  auto pa = a.sync.store_page("p_ana", "ck", 0, 100), pb = b.sync.store_page("p_ana", "ck", 0, 100);
  ASSERT_EQ(pa.items.size(), pb.items.size());
  // Equal cursors and sequence numbers let a device's saved cursor keep working on the new store.
  EXPECT_EQ(pa.cursor, pb.cursor) << "devices' cursors stay valid";
  for (size_t i = 0; i < pa.items.size(); ++i) {
    EXPECT_EQ(pa.items[i].key, pb.items[i].key);
    EXPECT_EQ(pa.items[i].value, pb.items[i].value);
    EXPECT_EQ(pa.items[i].seq, pb.items[i].seq);
  }
  EXPECT_EQ(b.cartridges.synced_bytes_of("p_ana"), 4) << "the quota's running total came along";
  // A new change gets a sequence number above the copied cursor.
  EXPECT_GT(b.sync.put_store_changes("p_ana", "ck", {{"d", "4"}}, 21), pa.cursor)
      << "the sequence goes on";
  EXPECT_EQ(b.cartridges.synced_bytes_of("p_ana"), 5);
  EXPECT_EQ(b.blocks.blocks_of("p_ana").size(), 1u);
  // The link is still found open by its code at time 100, before its 1'000'000 expiry.
  EXPECT_TRUE(b.links.find_open_link_by_code("AAAA-BBBB", 100));
  ASSERT_EQ(b.rooms.rooms_of("p_bo").size(), 1u);
  // p_bo's pending status came across.
  EXPECT_EQ(b.rooms.rooms_of("p_bo")[0].my_status, MemberStatus::kPending);
  EXPECT_TRUE(b.rooms.find_room_invite("INV1", 100));
  ASSERT_EQ(b.rooms.room_items("r_1").size(), 1u);
  EXPECT_EQ(b.rooms.room_items("r_1")[0].value, "3");
  EXPECT_EQ(b.rooms.room_reminders("r_1").size(), 1u);
  // Taking at 20 returns both Hello and Later: the new notice did not collide with the copied one.
  b.rooms.keep_room_notice({"r_1", "p_ana", "Later", "body", "", 14, 900'000}, {"p_bo"}, 10);
  EXPECT_EQ(b.rooms.take_room_notices("r_1", "p_bo", 20).size(), 2u)
      << "numbering goes on after the copy";
  EXPECT_EQ(b.reports.waitlist_of("p_ana").size(), 1u);
  EXPECT_EQ(b.reports.open_reports().size(), 1u);
  EXPECT_EQ(b.secrets.service_secret("file_paths"), a.secrets.service_secret("file_paths"));
  EXPECT_FALSE(b.nonces.claim_nonce("ed25519:ana", "n-1", 2'000'000, 30))
      << "a replay stays refused";

  // Closes the PostgreSQL store before the second copy attempt.
  to_store.reset();
  try {
    copy_sqlite_to_postgres(from.folder(), to.url(), 40);
    FAIL() << "a second move into the same database was accepted";
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("already holds data"), std::string::npos) << e.what();
  }
  // The refused copy changed nothing: the copied items plus d are still there.
  EXPECT_EQ(to.open()->stores().sync.store_page("p_ana", "ck", 0, 100).items.size(),
            pa.items.size() + 1);
}

}  // namespace
}  // namespace qb
