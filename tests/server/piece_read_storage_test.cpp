// Reading large things a piece at a time, on every backend: a file body by offset, and a
// person's synced values by pages in byte order. Whoever streams them relies on the pieces
// making up exactly the whole, each byte and each key once.
#include <tuple>

#include "storage_backends.h"

namespace qb {
namespace {

template <typename Backend>
class PieceReadTest : public testing::StorageCase<Backend> {};
TYPED_TEST_SUITE(PieceReadTest, testing::StorageBackends, testing::BackendNames);

std::string random_bytes(size_t size) {
  std::string out(size, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

TYPED_TEST(PieceReadTest, AFileBodyReadInPiecesIsTheWholeBody) {
  auto& s = *this->s_;
  // Odd-sized, with NULs and every byte value, and larger than a database page many times over.
  const std::string big = random_bytes(700'001) + std::string(3, '\0');
  s.persons.device_for_key("k1", "p_a", 1);
  s.cartridges.create_cartridge("c_one", "p_a", "Big", 1);
  s.cartridges.add_version("c_one", 1, {{"big.bin", big}, {"empty.txt", ""}, {"index.html", "hi"}},
                           false, 2);

  auto ref = s.cartridges.package_file_body("c_one", 1, "big.bin");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->size, static_cast<int64_t>(big.size()));
  EXPECT_EQ(ref->sha256.size(), 64u);
  for (size_t piece : {size_t(65'536), size_t(99'999), big.size(), big.size() * 2}) {
    std::string whole;
    for (;;) {
      auto got =
          s.cartridges.file_body_piece(ref->sha256, static_cast<int64_t>(whole.size()), piece);
      ASSERT_TRUE(got) << piece;
      if (got->empty()) break;
      ASSERT_LE(got->size(), piece);
      whole += *got;
    }
    EXPECT_TRUE(whole == big) << "pieces of " << piece << " bytes make up " << whole.size();
  }
  EXPECT_EQ(s.cartridges.file_body_piece(ref->sha256, ref->size - 5, 100),
            big.substr(big.size() - 5));
  EXPECT_EQ(s.cartridges.file_body_piece(ref->sha256, ref->size + 10, 100), "");

  auto empty = s.cartridges.package_file_body("c_one", 1, "empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0);
  EXPECT_EQ(s.cartridges.file_body_piece(empty->sha256, 0, 100), "");
  EXPECT_FALSE(s.cartridges.package_file_body("c_one", 1, "missing.txt"));
  EXPECT_FALSE(s.cartridges.package_file_body("c_one", 2, "big.bin"));

  // A body that left with its last file can't be read on: a stream of it must stop, not go on
  // with something else.
  ASSERT_TRUE(s.cartridges.delete_cartridge("c_one"));
  EXPECT_FALSE(s.cartridges.file_body_piece(ref->sha256, 0, 100));
}

TYPED_TEST(PieceReadTest, SyncedValuesWalkOnceInByteOrderWithinEachPagesBounds) {
  auto& s = *this->s_;
  s.persons.device_for_key("k1", "p_a", 1);
  s.persons.device_for_key("k2", "p_b", 1);
  // Byte order, which is neither the order written nor a language's: "Z" before "a", "é"
  // after "z", "ab" after "a" and before "b".
  s.sync.put_store_changes("p_a", "b", {{"k", "1"}, {"é", "\"acute\""}, {"z", "2"}}, 1);
  s.sync.put_store_changes("p_a", "a",
                           {{"b", "3"}, {"Z", "4"}, {"a", "5"}, {"ab", std::string(300, '7')}}, 2);
  s.sync.put_store_changes("p_a", "gone", {{"x", "6"}}, 3);
  s.sync.put_store_changes("p_a", "gone", {{"x", std::nullopt}}, 4);  // nothing of "gone" is left
  s.sync.put_store_changes("p_a", "a", {{"removed", "8"}}, 5);
  s.sync.put_store_changes("p_a", "a", {{"removed", std::nullopt}}, 6);
  s.sync.put_store_changes("p_b", "a", {{"theirs", "9"}}, 7);
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"a", "Z", "4"},         {"a", "a", "5"}, {"a", "ab", std::string(300, '7')},
      {"a", "b", "3"},         {"b", "k", "1"}, {"b", "z", "2"},
      {"b", "é", "\"acute\""},
  };

  // (limit, max_bytes): one at a time; two; a byte bound every item passes alone; one item
  // that passes it; all at once.
  for (auto [limit, max_bytes] : std::vector<std::pair<size_t, size_t>>{
           {1, SIZE_MAX}, {2, SIZE_MAX}, {100, 1}, {100, 10}, {100, SIZE_MAX}}) {
    std::vector<std::tuple<std::string, std::string, std::string>> walked;
    std::optional<std::pair<std::string, std::string>> after;
    for (int pages = 0;; ++pages) {
      ASSERT_LT(pages, 20) << "the walk doesn't end";
      auto page = s.sync.store_values_after("p_a", after, limit, max_bytes);
      if (page.empty()) break;
      ASSERT_LE(page.size(), limit);
      size_t before_last = 0;
      for (size_t i = 0; i + 1 < page.size(); ++i) {
        before_last += page[i].second.key.size() + page[i].second.value->size();
      }
      EXPECT_LE(before_last, max_bytes) << "a page goes on past its byte bound";
      for (const auto& [cart_key, item] : page)
        walked.emplace_back(cart_key, item.key, *item.value);
      after.emplace(page.back().first, page.back().second.key);
    }
    EXPECT_EQ(walked, expected) << "limit " << limit << ", max_bytes " << max_bytes;
  }
  // Under a bound of 10 bytes "Z" and "a" fit, and "ab" comes along as the one that passes it.
  auto first = s.sync.store_values_after("p_a", std::nullopt, 100, 10);
  EXPECT_EQ(first.size(), 3u);
  EXPECT_TRUE(s.sync.store_values_after("p_nobody", std::nullopt, 100, SIZE_MAX).empty());
}

}  // namespace
}  // namespace qb
