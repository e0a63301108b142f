// A state the store hands back is one the service wrote: a text it never writes (a hand edit, a
// damaged file, a newer service's value) is damage to report, not a value to guess at.
#include <functional>

#include "storage_backends.h"

namespace qb {
namespace {

// Runs once for each backend in testing::StorageBackends, named by testing::BackendNames; each
// test uses the base's stores s_ and its backend_ for raw SQL.
template <typename Backend>
class StoredStateTest : public testing::StorageCase<Backend> {};
TYPED_TEST_SUITE(StoredStateTest, testing::StorageBackends, testing::BackendNames);

TYPED_TEST(StoredStateTest, AnUnknownTextIsDamageWhereverAStateIsRead) {
  // Writes one row into each table that a case below reads, so that every read has a stored state
  // column to parse.
  Stores& s = *this->s_;
  s.persons.device_for_key("k_owner", "p_owner", 1);
  s.cartridges.create_cartridge("c_one", "p_owner", "Notes", 2);
  s.cartridges.add_version("c_one", 1, {{"index.html", "x"}}, false, 3);
  Edit edit;
  edit.id = "e_one";
  edit.cartridge_id = "c_one";
  edit.person_id = "p_owner";
  edit.prompt = "Bigger";
  ASSERT_TRUE(s.edits.create_edit(edit));
  s.rooms.create_room(
      {"r_one", "c_one", "p_owner", "Room", true, RoomState::kLive, std::nullopt, 4});
  s.reports.add_report(
      {"rp_one", "c_one", std::nullopt, "p_owner", "spam", "", 5, ReportStatus::kOpen});
  Link link;
  link.id = "l_one";
  link.person_id = "p_owner";
  s.links.create_link(link);

  // One stored state column: the table and column to overwrite, the text setup left there, and a
  // read that must parse it.
  struct Case {
    const char* table;
    const char* column;
    const char* stored;  // what the store holds now, put back after the case
    std::function<void(Stores&)> read;
  };
  const Case cases[] = {
      {"persons", "plan", "free", [](Stores& s) { s.persons.find_person("p_owner"); }},
      {"persons", "plan_status", "active", [](Stores& s) { s.persons.find_person("p_owner"); }},
      {"devices", "role", "device", [](Stores& s) { s.persons.devices_of("p_owner"); }},
      {"edits", "brain", "ai", [](Stores& s) { s.edits.edits_of("c_one", 10); }},
      {"edits", "status", "queued", [](Stores& s) { s.edits.find_edit("e_one"); }},
      {"versions", "state", "published", [](Stores& s) { s.cartridges.versions_of("c_one"); }},
      {"rooms", "state", "live", [](Stores& s) { s.rooms.find_room("r_one"); }},
      {"room_members", "status", "member",
       [](Stores& s) { s.rooms.room_status("r_one", "p_owner"); }},
      {"room_members", "status", "member", [](Stores& s) { s.rooms.rooms_of("p_owner"); }},
      {"reports", "status", "open", [](Stores& s) { s.reports.reports_by("p_owner"); }},
      {"links", "status", "open", [](Stores& s) { s.links.find_link("l_one"); }},
  };
  // Each case first reads the untouched value, which proves it parses, then stores 'Unknown' and
  // expects StorageDamaged. It then puts the setup value back before the next case. Without that
  // step a later case on the same table, such as persons.plan_status after persons.plan (both read
  // through find_person), would throw because of the column an earlier case left broken.
  for (const auto& c : cases) {
    // The UPDATE has no WHERE clause, so it rewrites the column in every row of the table.
    const std::string set = std::string("UPDATE ") + c.table + " SET " + c.column + " = ";
    EXPECT_NO_THROW(c.read(s)) << c.table << "." << c.column;
    this->backend_.run_sql(set + "'Unknown'");
    EXPECT_THROW(c.read(s), StorageDamaged) << c.table << "." << c.column;
    // The restored text must be exactly what setup stored, such as "live" for a room created with
    // RoomState::kLive, or later reads would still see a changed value.
    this->backend_.run_sql(set + "'" + c.stored + "'");
  }
}

}  // namespace
}  // namespace qb
