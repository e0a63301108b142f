// Merging synced collections on the service: the same rules the devices apply, so a device that
// sends its list before fetching another's never drops that device's records; and the merge as
// storage applies it to a real SQLite file.
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "storage/record_merge.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"

namespace qb {
namespace {

using json = nlohmann::json;
constexpr int64_t kNow = 1'000'000'000'000;

struct Case {
  const char* what;
  const char* stored;
  const char* stored_merge;  // nullptr: none
  const char* incoming;
  const char* incoming_merge;
  const char* value;  // expected merged value; nullptr: no merge
};

TEST(RecordMerge, TableOfCases) {
  const Case cases[] = {
      {"records only the stored version has stay, after the record they follow",
       R"([{"id":"a"},{"id":"s"},{"id":"b"}])", R"({"live":{"a":1,"s":1,"b":1}})",
       R"([{"id":"n"},{"id":"a"},{"id":"b"}])", R"({"live":{"n":2,"a":1,"b":1}})",
       R"([{"id":"n"},{"id":"a"},{"id":"s"},{"id":"b"}])"},
      {"the later change wins", R"([{"id":"a","v":"old"}])", R"({"live":{"a":3}})",
       R"([{"id":"a","v":"new"}])", R"({"live":{"a":4}})", R"([{"id":"a","v":"new"}])"},
      {"a tie keeps the stored copy", R"([{"id":"a","v":"stored"}])", R"({"live":{"a":4}})",
       R"([{"id":"a","v":"sent"}])", R"({"live":{"a":4}})", R"([{"id":"a","v":"stored"}])"},
      {"a deletion wins over earlier changes, on either side", R"([{"id":"a"},{"id":"b"}])",
       R"({"live":{"a":1,"b":5},"gone":{"c":9}})", R"([{"id":"b"},{"id":"c"}])",
       R"({"live":{"b":5,"c":2},"gone":{"a":2}})", R"([{"id":"b"}])"},
      {"a change after a deletion brings the record back", "[]", R"({"gone":{"a":2}})",
       R"([{"id":"a"}])", R"({"live":{"a":3}})", R"([{"id":"a"}])"},
      {"numbers as ids, and an object of records by name", R"({"x":1,"y":2})", R"({"live":{"x":1,"y":1}})",
       R"({"x":1,"z":3})", R"({"live":{"x":1,"z":1}})", R"({"x":1,"y":2,"z":3})"},
      {"two records with one id are both kept", R"([{"id":"a","n":1}])", R"({"live":{"a":1}})",
       R"([{"id":"a","n":1},{"id":"a","n":2}])", R"({"live":{"a":1,"a+":2}})",
       R"([{"id":"a","n":1},{"id":"a","n":2}])"},
      {"a value that isn't a collection is not merged", R"("text")", nullptr, R"([{"id":"a"}])",
       R"({"live":{}})", nullptr},
  };
  for (const auto& c : cases) {
    StampedValue stored{c.stored, c.stored_merge ? std::optional<std::string>(c.stored_merge) : std::nullopt};
    StampedValue incoming{c.incoming, c.incoming_merge ? std::optional<std::string>(c.incoming_merge) : std::nullopt};
    auto merged = merge_records(stored, incoming, 100);  // no deletion here is old enough to forget
    if (!c.value) {
      EXPECT_FALSE(merged) << c.what;
      continue;
    }
    ASSERT_TRUE(merged) << c.what;
    EXPECT_EQ(json::parse(merged->value), json::parse(c.value)) << c.what;
  }
}

TEST(RecordMerge, StampsOfTheResultAndOldDeletionsForgotten) {
  const int64_t old = kNow - kGoneKeptMs - 1;
  const std::string stored_merge = R"({"live":{"a":7},"gone":{"old":)" + std::to_string(old) +
                                   R"(,"b":)" + std::to_string(kNow) + "}}";
  auto merged = merge_records({R"([{"id":"a"}])", stored_merge},
                              {R"([{"id":"c"}])", R"({"live":{"c":9}})"}, kNow);
  ASSERT_TRUE(merged);
  // "a" was not deleted by the incoming version, only not yet known to it: it leads, as it
  // follows nothing the incoming version has.
  EXPECT_EQ(json::parse(merged->value), json::parse(R"([{"id":"a"},{"id":"c"}])"));
  EXPECT_EQ(json::parse(*merged->merge),
            json::parse(R"({"live":{"a":7,"c":9},"gone":{"b":)" + std::to_string(kNow) + "}}"));
}

TEST(RecordMerge, OneIdOverAndOverIsReplacedNotMerged) {
  // Naming each repeat of an id with one more '+' would take 50 000²/2 characters here.
  std::string flood = "[";
  for (int i = 0; i < 50'000; ++i) flood += i ? R"(,{"id":1})" : R"({"id":1})";
  flood += "]";
  EXPECT_FALSE(merge_records({R"([{"id":1}])", R"({"live":{"1":1}})"}, {flood, R"({"live":{}})"}, kNow));
  EXPECT_FALSE(merge_records({flood, R"({"live":{}})"}, {R"([{"id":1}])", R"({"live":{"1":1}})"}, kNow));
}

TEST(RecordMerge, StorageMergesStampedWritesAndReplacesPlainOnes) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempFolder folder;
  SqliteStores store(folder.path());
  Stores storage = store.stores();
  storage.sync.put_store_changes("p", "ck", {{"notes", R"([{"id":"a"}])", R"({"live":{"a":1}})"}, {"plain", "[1]"}}, 10);
  // Another device that never fetched "a" sends its own list, and a plain value over a plain one.
  storage.sync.put_store_changes("p", "ck", {{"notes", R"([{"id":"b"}])", R"({"live":{"b":2}})"}, {"plain", "[2]"}}, 20);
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
