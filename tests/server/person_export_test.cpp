// The data export on a real SQLite file: whether whole or sent in pieces, its bytes are the one
// way our answers write JSON (keys sorted, the same escapes and numbers), and it holds every
// synced value and room item once; a large one is made as it is sent, a small one at once.
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "routes/person_export.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb {
namespace {

// The export as the client receives it, and in how many pieces it came.
std::pair<std::string, int> received(const HttpResponse& r) {
  std::string whole = r.body;
  int pieces = 1;
  if (r.more_body) {
    EXPECT_FALSE(r.more_body->total_length()) << "its length isn't known before it is made";
    for (std::string next; !(next = r.more_body->next_piece()).empty(); ++pieces) whole += next;
  }
  return {whole, pieces};
}

std::string canonical(const std::string& text) {
  return nlohmann::json::parse(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class PersonExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    s_.persons.device_for_key("k_zoe", "p_zoe", 1);
    s_.persons.set_display_name("p_zoe", "Zoë \"Z\"");
    s_.cartridges.create_cartridge("c_one", "p_zoe", "Notes", 2);
    s_.cartridges.add_version("c_one", 3, {{"index.html", "hi"}}, false, 3);
  }
  testing::TempFolder folder_;
  SqliteStores store_{folder_.path()};
  Stores s_ = store_.stores();
};

TEST_F(PersonExportTest, APieceByPieceExportIsTheSameJsonAsAWholeOne) {
  // Values that come back reordered and re-escaped, keys in byte order across several pages,
  // a cartridge key whose only key was removed, and more than a piece of data in all.
  s_.sync.put_store_changes("p_zoe", "b",
                            {{"z", R"({"y":1,"x":[1.5e300,-0,"\u0001é"]})"}, {"é", "true"}}, 4);
  s_.sync.put_store_changes("p_zoe", "gone", {{"k", "1"}}, 5);
  s_.sync.put_store_changes("p_zoe", "gone", {{"k", std::nullopt}}, 6);
  nlohmann::json expected_a = nlohmann::json::object();
  for (int i = 0; i < 12; ++i) {
    std::string key = "k" + std::to_string(i);
    std::string value = "\"" + std::string(300'000, char('a' + i)) + "\"";
    s_.sync.put_store_changes("p_zoe", "a", {{key, value}}, 7);
    expected_a[key] = nlohmann::json::parse(value);
  }
  s_.sync.put_store_changes("p_other", "a", {{"theirs", "1"}}, 8);
  // What the person last wrote in rooms, a removal included, after the store and in pieces too.
  const RoomCapacity roomy{100, 10'000'000};
  nlohmann::json expected_written = nlohmann::json::array();
  for (const char* room : {"r_b", "r_a"}) {
    Room r;
    r.id = room;
    r.cartridge_id = "c_one";
    r.owner_id = "p_zoe";
    r.name = room;
    r.created_at = 9;
    s_.rooms.create_room(r);
    for (int i = 0; i < 3; ++i) {
      std::string value = R"({"text":")" + std::string(400'000, char('k' + i)) + R"("})";
      s_.rooms.put_room_items({{room, "item" + std::to_string(i), value, "p_zoe", 9, roomy}});
    }
  }
  s_.rooms.put_room_items({{"r_a", "item1", std::nullopt, "p_zoe", 10, roomy},
                           {"r_a", "item2", "1", "p_other", 10, roomy}});
  for (const char* room : {"r_a", "r_b"}) {
    for (int i = 0; i < 3; ++i) {
      if (std::string(room) == "r_a" && i == 2) continue;
      bool removed = std::string(room) == "r_a" && i == 1;
      expected_written.push_back(
          {{"room_id", room},
           {"key", "item" + std::to_string(i)},
           {"value", removed ? nlohmann::json()
                             : nlohmann::json{{"text", std::string(400'000, char('k' + i))}}}});
    }
  }

  auto [whole, pieces] = received(person_export_response(s_, "p_zoe", 1'000'000));
  EXPECT_GT(pieces, 4) << "3.6 MB of values and 2 MB of room items come in pieces";
  EXPECT_EQ(whole, canonical(whole));
  auto doc = nlohmann::json::parse(whole);
  EXPECT_EQ(doc["store"]["a"], expected_a);
  EXPECT_EQ(doc["store"]["b"],
            nlohmann::json::parse(R"({"z":{"x":[1.5e300,-0,"\u0001é"],"y":1},"é":true})"));
  EXPECT_FALSE(doc["store"].contains("gone"));
  EXPECT_EQ(doc["person"]["display_name"], "Zoë \"Z\"");
  EXPECT_EQ(doc["cartridges"][0]["versions"][0]["files"], nlohmann::json::array({"index.html"}));
  nlohmann::json written = nlohmann::json::array();
  for (const auto& item : doc["written_in_rooms"]) {
    written.push_back(
        {{"room_id", item["room_id"]}, {"key", item["key"]}, {"value", item["value"]}});
  }
  EXPECT_EQ(written, expected_written);
}

TEST_F(PersonExportTest, ASmallExportIsMadeAtOnce) {
  for (bool with_data : {false, true}) {
    if (with_data) s_.sync.put_store_changes("p_zoe", "a", {{"n1", R"({"text":"hi"})"}}, 4);
    HttpResponse r = person_export_response(s_, "p_zoe", 1'000'000);
    EXPECT_FALSE(r.more_body);
    EXPECT_EQ(r.body, canonical(r.body));
    EXPECT_EQ(nlohmann::json::parse(r.body)["store"],
              with_data ? nlohmann::json::parse(R"({"a":{"n1":{"text":"hi"}}})")
                        : nlohmann::json::object());
  }
  EXPECT_THROW(person_export_response(s_, "p_nobody", 1), StorageError);
}

}  // namespace
}  // namespace qb
