// A room's shared data on every backend: what a room holds is bounded in keys and in the bytes
// of its values, counted as bytes whatever characters the values hold.
#include "storage_backends.h"

namespace qb {
namespace {

template <typename Backend>
class RoomItemStorageTest : public testing::StorageCase<Backend> {
 protected:
  void SetUp() override {
    testing::StorageCase<Backend>::SetUp();
    if (!this->s_) return;
    Room room;
    room.id = "r_one";
    room.cartridge_id = "c_x";
    room.owner_id = "p_owner";
    room.name = "Scores";
    room.created_at = 1;
    this->s_->create_room(room);
  }
  RoomWrite::Outcome put(const std::string& key, const std::string& value, RoomCapacity capacity) {
    return this->s_->put_room_items({{"r_one", key, value, "p_owner", 5, capacity}})[0].outcome;
  }
};
TYPED_TEST_SUITE(RoomItemStorageTest, testing::StorageBackends, testing::BackendNames);

TYPED_TEST(RoomItemStorageTest, ARoomHoldsNoMoreKeysOrBytesThanItsCapacity) {
  using O = RoomWrite::Outcome;
  const RoomCapacity capacity{2, 12};
  const std::string two_e = "\"\xC3\xA9\xC3\xA9\"";  // "éé": 4 characters, 6 bytes
  EXPECT_EQ(this->put("a", two_e, capacity), O::kWritten);
  EXPECT_EQ(this->put("b", two_e, capacity), O::kWritten);   // 12 bytes: full to the byte
  EXPECT_EQ(this->put("a", "\"\xC3\xA9\xC3\xA9!\"", capacity), O::kFull) << "one byte over";
  EXPECT_EQ(this->put("c", "1", {3, 100}), O::kWritten);
  EXPECT_EQ(this->put("d", "1", {3, 100}), O::kFull) << "a fourth key";
  EXPECT_EQ(this->put("c", "2", {3, 100}), O::kWritten) << "a key that has a value is no new key";
  auto items = this->s_->room_items("r_one");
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
  EXPECT_EQ(outcomes(this->s_->put_room_items(
                {w("a", "12345"), w("b", "123456"), w("a", std::nullopt), w("b", "123456"),
                 w("c", "1234"), w("d", "1"), w("a", std::nullopt)})),
            (std::vector<O>{O::kWritten, O::kFull, O::kWritten, O::kWritten, O::kWritten,
                            O::kFull, O::kUnchanged}));
  // The next batch starts from what the last one stored: "b" and "c", 10 bytes.
  EXPECT_EQ(outcomes(this->s_->put_room_items({w("c", "12345"), w("c", "123")})),
            (std::vector<O>{O::kFull, O::kWritten}));
  EXPECT_EQ(this->s_->room_items("r_one").size(), 2u);
}

}  // namespace
}  // namespace qb
