// Merging synced collections on the service: the same rules the devices apply, so a device that
// sends its list before fetching another's never drops that device's records; and the merge as
// storage applies it to a real SQLite file.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "storage/record_merge.h"
#include "storage/record_names.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb {
namespace {

using json = nlohmann::json;
constexpr int64_t kNow = 1'000'000'000'000;

// The cases the page's merge is tested with too, so the two can't drift apart.
TEST(RecordMerge, SharedTableOfCases) {
  std::ifstream in(std::string(QB_FIXTURES) + "/record_merge_cases.json");
  const json cases = json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string what = c.at("what");
    auto stamped = [&](const char* side) {
      std::string merge = std::string(side) + "_merge";
      return StampedValue{c.at(side).dump(),
                          c.contains(merge) ? std::optional(c[merge].dump()) : std::nullopt};
    };
    auto merged = merge_records(stamped("stored"), stamped("incoming"), c.at("now"));
    const json& expected = c.at("merged");
    if (expected.is_null()) {
      EXPECT_FALSE(merged) << what;
      continue;
    }
    ASSERT_TRUE(merged) << what;
    EXPECT_EQ(json::parse(merged->value), expected) << what;
    if (c.contains("merged_stamps")) {
      EXPECT_EQ(json::parse(*merged->merge), c["merged_stamps"]) << what;
    }
  }
}

// The names the page gives records (tests/sync/record_names.test.mjs reads the same table), so
// that stamps sent by a device name the same records here.
TEST(RecordMerge, RecordsAreNamedAsThePageNamesThem) {
  std::ifstream in(std::string(QB_FIXTURES) + "/record_names.json");
  for (const auto& c : json::parse(in)) {
    EXPECT_EQ(record_names(c.at("records")), c.at("names").get<std::vector<std::string>>())
        << c.at("what").get<std::string>();
  }
}

TEST(RecordMerge, OneIdOverAndOverIsMergedAsManyRecords) {
  // Named by appending one '+' per repeat, these would take 50 000²/2 characters.
  std::string flood = "[";
  for (int i = 0; i < 50'000; ++i) flood += i ? R"(,{"id":1})" : R"({"id":1})";
  flood += "]";
  for (auto [stored, incoming] :
       {std::pair{StampedValue{R"([{"id":1}])", R"({"live":{"1":1}})"},
                  StampedValue{flood, R"({"live":{}})"}},
        std::pair{StampedValue{flood, R"({"live":{}})"},
                  StampedValue{R"([{"id":1}])", R"({"live":{"1":1}})"}}}) {
    auto merged = merge_records(stored, incoming, kNow);
    ASSERT_TRUE(merged);
    EXPECT_EQ(json::parse(merged->value).size(), 50'000u);
  }
}

TEST(RecordMerge, StorageMergesStampedWritesAndReplacesPlainOnes) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempFolder folder;
  SqliteStores store(folder.path());
  Stores storage = store.stores();
  storage.sync.put_store_changes(
      "p", "ck", {{"notes", R"([{"id":"a"}])", R"({"live":{"a":1}})"}, {"plain", "[1]"}}, 10);
  // Another device that never fetched "a" sends its own list, and a plain value over a plain one.
  storage.sync.put_store_changes(
      "p", "ck", {{"notes", R"([{"id":"b"}])", R"({"live":{"b":2}})"}, {"plain", "[2]"}}, 20);
  StorePage page = storage.sync.store_page("p", "ck", 0, 10);
  ASSERT_EQ(page.items.size(), 2u);
  for (const auto& item : page.items) {
    if (item.key == "plain") {
      EXPECT_EQ(*item.value, "[2]");
      EXPECT_FALSE(item.merge);
    } else {
      EXPECT_EQ(json::parse(*item.value), json::parse(R"([{"id":"a"},{"id":"b"}])"));
      EXPECT_EQ(json::parse(*item.merge), json::parse(R"({"live":{"a":1,"b":2},"gone":{}})"));
    }
  }
}

}  // namespace
}  // namespace qb
