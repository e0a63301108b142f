// A room's shared data on every backend: what a room holds is bounded in keys and in the bytes
// of its values, counted as bytes whatever characters the values hold.
#include <chrono>
#include <future>

#include "gate.h"
#include "rooms/room_writer.h"
#include "storage_backends.h"

namespace qb {
namespace {

// Owns what a room store runs on; a base of its own, so it is built before the store.
template <typename Connection>
struct Owned {
  Connection connection;
};

// A second instance's room store that refuses to write the key "poison", as PostgreSQL refuses
// a text it can't hold, failing the whole transaction it is in. Its first transaction waits at
// `gate`, so the writes submitted meanwhile queue up into one group behind it.
template <typename Rooms, typename Connection>
class PoisonedRooms : private Owned<Connection>, public Rooms {
 public:
  template <typename... Args>
  explicit PoisonedRooms(testing::Gate& gate, Args&&... args)
      : Owned<Connection>{Connection(std::forward<Args>(args)...)},
        Rooms(this->connection),
        gate_(gate) {}
  std::vector<RoomWrite> put_room_items(const std::vector<RoomItemWrite>& writes) override {
    if (!passed_) {
      passed_ = true;
      gate_.pass();
    }
    for (const auto& w : writes) {
      if (w.key == "poison") throw StorageRefused("the text can't be stored");
    }
    return Rooms::put_room_items(writes);
  }

 private:
  testing::Gate& gate_;
  bool passed_ = false;  // only the writer's thread calls
};

std::unique_ptr<RoomStore> poisoned(testing::Gate& gate, testing::SqliteBackend& backend) {
  return std::make_unique<PoisonedRooms<SqliteRoomStore, SqliteConnection>>(
      gate, backend.folder() + "/" + SqliteStores::kMainFile, SqliteDb::IfMissing::kFail);
}
std::unique_ptr<RoomStore> poisoned(testing::Gate& gate, testing::PostgresBackend& backend) {
  return std::make_unique<PoisonedRooms<PostgresRoomStore, PgPool>>(
      gate, backend.url(), 1, std::chrono::milliseconds(10'000));
}

template <typename Backend>
class RoomItemStorageTest : public testing::StorageCase<Backend> {
 protected:
  void SetUp() override {
    testing::StorageCase<Backend>::SetUp();
    if (this->s_) add_room("r_one");
  }
  void add_room(const std::string& id) {
    Room room;
    room.id = id;
    room.cartridge_id = "c_x";
    room.owner_id = "p_owner";
    room.name = "Scores";
    room.created_at = 1;
    this->s_->rooms.create_room(room);
  }
  RoomWrite::Outcome put(const std::string& key, const std::string& value, RoomCapacity capacity) {
    return this->s_->rooms.put_room_items({{"r_one", key, value, "p_owner", 5, capacity}})[0]
        .outcome;
  }
};
TYPED_TEST_SUITE(RoomItemStorageTest, testing::StorageBackends, testing::BackendNames);

TYPED_TEST(RoomItemStorageTest, ARoomHoldsNoMoreKeysOrBytesThanItsCapacity) {
  using O = RoomWrite::Outcome;
  const RoomCapacity capacity{2, 12};
  const std::string two_e = "\"\xC3\xA9\xC3\xA9\"";  // "éé": 4 characters, 6 bytes
  EXPECT_EQ(this->put("a", two_e, capacity), O::kWritten);
  EXPECT_EQ(this->put("b", two_e, capacity), O::kWritten);  // 12 bytes: full to the byte
  EXPECT_EQ(this->put("a", "\"\xC3\xA9\xC3\xA9!\"", capacity), O::kFull) << "one byte over";
  EXPECT_EQ(this->put("c", "1", {3, 100}), O::kWritten);
  EXPECT_EQ(this->put("d", "1", {3, 100}), O::kFull) << "a fourth key";
  EXPECT_EQ(this->put("c", "2", {3, 100}), O::kWritten) << "a key that has a value is no new key";
  auto items = this->s_->rooms.room_items("r_one");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].value, two_e);
}

TYPED_TEST(RoomItemStorageTest, EachWriteOfABatchSeesWhatTheEarlierOnesLeft) {
  using O = RoomWrite::Outcome;
  const RoomCapacity capacity{2, 10};
  auto w = [&](const std::string& key, std::optional<std::string> value) {
    return RoomItemWrite{"r_one", key, std::move(value), "p_owner", 5, capacity};
  };
  auto outcomes = [](const std::vector<RoomWrite>& writes) {
    std::vector<O> out;
    for (const auto& x : writes) out.push_back(x.outcome);
    return out;
  };
  EXPECT_EQ(outcomes(this->s_->rooms.put_room_items(
                {w("a", "12345"), w("b", "123456"), w("a", std::nullopt), w("b", "123456"),
                 w("c", "1234"), w("d", "1"), w("a", std::nullopt)})),
            (std::vector<O>{O::kWritten, O::kFull, O::kWritten, O::kWritten, O::kWritten, O::kFull,
                            O::kUnchanged}));
  // The next batch starts from what the last one stored: "b" and "c", 10 bytes.
  EXPECT_EQ(outcomes(this->s_->rooms.put_room_items({w("c", "12345"), w("c", "123")})),
            (std::vector<O>{O::kFull, O::kWritten}));
  EXPECT_EQ(this->s_->rooms.room_items("r_one").size(), 2u);
}

TYPED_TEST(RoomItemStorageTest, AWriteStorageRefusesFailsAloneInItsGroup) {
  using O = RoomWrite::Outcome;
  testing::Gate gate;
  auto store = poisoned(gate, this->backend_);
  std::vector<std::future<std::optional<RoomWrite>>> outcomes;
  {
    testing::GateOpener opener(gate);
    RoomWriter writer(*store, 16);
    auto submit = [&](const std::string& key) {
      auto done = std::make_shared<std::promise<std::optional<RoomWrite>>>();
      outcomes.push_back(done->get_future());
      writer.submit({"r_one", key, "1", "p_owner", 5, {100, 1000}},
                    [done](const std::optional<RoomWrite>& w) { done->set_value(w); });
    };
    submit("first");
    gate.wait_held(1, "the first group");
    for (const char* key : {"a", "poison", "b", "a"}) submit(key);
    gate.open();
  }  // the writer commits everything before it stops
  std::vector<std::optional<O>> got;
  for (auto& f : outcomes) {
    auto w = f.get();
    got.push_back(w ? std::optional<O>(w->outcome) : std::nullopt);
  }
  EXPECT_EQ(got, (std::vector<std::optional<O>>{O::kWritten, O::kWritten, std::nullopt, O::kWritten,
                                                O::kWritten}));
  auto items = this->s_->rooms.room_items("r_one");
  ASSERT_EQ(items.size(), 3u);  // a, b, first
  EXPECT_EQ(items[0].key, "a");
  EXPECT_EQ(items[0].v, 2) << "the group's writes went in once each, in order";
}

TYPED_TEST(RoomItemStorageTest, ARoomKeepsItsNewestInvitesUpToTheBound) {
  this->add_room("r_two");
  this->s_->rooms.add_room_invite({"OTHER", "r_two", 1'000'000}, 10, 3);
  for (int i = 1; i <= 5; ++i) {
    this->s_->rooms.add_room_invite({"CODE" + std::to_string(i), "r_one", 1'000'000}, 10 + i, 3);
  }
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(this->s_->rooms.find_room_invite("CODE" + std::to_string(i), 100).has_value(), i > 2)
        << i;
  }
  EXPECT_TRUE(this->s_->rooms.find_room_invite("OTHER", 100)) << "another room's codes are its own";
}

// A person's export reads the keys they last wrote a page at a time, in every room, removals
// included, and nobody else's.
TYPED_TEST(RoomItemStorageTest, TheKeysAPersonLastWroteComeInPagesOfCountAndBytes) {
  Room second;
  second.id = "r_two";
  second.cartridge_id = "c_x";
  second.owner_id = "p_guest";
  second.name = "Theirs";
  second.created_at = 1;
  this->s_->rooms.create_room(second);
  const RoomCapacity roomy{100, 10'000};
  auto w = [&](const char* room, const char* key, std::optional<std::string> value,
               const char* by) { return RoomItemWrite{room, key, std::move(value), by, 5, roomy}; };
  this->s_->rooms.put_room_items({w("r_two", "b", "\"1234567890\"", "p_owner"),
                                  w("r_one", "z", "1", "p_owner"), w("r_one", "a", "2", "p_owner"),
                                  w("r_one", "m", "3", "p_guest"), w("r_two", "a", "4", "p_owner"),
                                  w("r_two", "a", std::nullopt, "p_owner")});
  using Page = std::vector<std::pair<std::string, std::string>>;
  auto page = [&](std::optional<std::pair<std::string, std::string>> after, size_t limit,
                  size_t bytes) {
    Page out;
    for (const auto& [room, item] : this->s_->rooms.room_items_by("p_owner", after, limit, bytes)) {
      out.push_back({room, item.key + "=" + item.value.value_or("-")});
    }
    return out;
  };
  EXPECT_EQ(
      page(std::nullopt, 100, 1'000'000),
      (Page{{"r_one", "a=2"}, {"r_one", "z=1"}, {"r_two", "a=-"}, {"r_two", "b=\"1234567890\""}}));
  EXPECT_EQ(page(std::nullopt, 2, 1'000'000), (Page{{"r_one", "a=2"}, {"r_one", "z=1"}}));
  EXPECT_EQ(page(std::make_pair("r_one", "z"), 2, 1'000'000),
            (Page{{"r_two", "a=-"}, {"r_two", "b=\"1234567890\""}}));
  EXPECT_EQ(page(std::make_pair("r_two", "a"), 100, 1), (Page{{"r_two", "b=\"1234567890\""}}))
      << "one item, whatever its size";
  EXPECT_EQ(page(std::nullopt, 100, 3), (Page{{"r_one", "a=2"}, {"r_one", "z=1"}}))
      << "no more once the bytes pass the bound";
  EXPECT_TRUE(page(std::make_pair("r_two", "b"), 100, 1'000'000).empty());
}

}  // namespace
}  // namespace qb
