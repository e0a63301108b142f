// JSON from outside: what a document may build is counted before it is built, and a text no
// storage can keep is refused.
#include <gtest/gtest.h>
#include <malloc.h>

#include "util/bounded_json.h"

namespace qb {
namespace {

TEST(ReadOutsideJson, RefusesWhatItMayNotBuild) {
  using F = JsonFault;
  const std::pair<std::string, F> cases[] = {
      {R"({"a":[1,2,3]})", F::kNone},  // 6 nodes: object, name, array, 3 numbers
      {R"({"a":[1,2,3,4]})", F::kTooManyNodes},
      {R"({"a":1,"b":2,"c":3})", F::kTooManyNodes},  // member names count too
      {R"(["a\u0000b"])", F::kNulCharacter},
      {R"({"a\u0000":1})", F::kNulCharacter},
      {"[\"\xC0\xAF\"]", F::kMalformed},  // an overlong form
      {R"(["\ud800"])", F::kMalformed},   // a lone surrogate
      {R"({"a":1)", F::kMalformed},
      // The parser would stop at a raw NUL and take the text before it for the whole.
      {std::string("{\"a\":1}\0[[[", 11), F::kMalformed},
  };
  for (const auto& [text, fault] : cases) {
    auto read = read_outside_json(text, 6);
    EXPECT_EQ(read.fault, fault) << text;
    EXPECT_EQ(read.value.has_value(), fault == F::kNone) << text;
  }
  EXPECT_FALSE(parse_bounded_json(std::string("1\0", 2)));
  // Nesting is found first when it comes first, whatever else the text would build.
  for (size_t levels : {65, 100000}) {
    std::string deep = std::string(levels, '[') + std::string(levels, ']');
    EXPECT_EQ(read_outside_json(deep, 1000).fault, F::kTooDeep) << levels;
  }
}

TEST(ReadOutsideJson, StopsCountingAtTheBound) {
  std::string many = "[";
  for (int i = 0; i < 100000; ++i) many += "0,";
  many.back() = ']';
  JsonShape shape = measure_json(many, 1000);
  EXPECT_EQ(shape.fault, JsonFault::kTooManyNodes);
  EXPECT_EQ(shape.nodes, 1001u);
}

size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The budget counts a parsed body by its shape; the parser must never build more than that.
TEST(ParsedJsonBytes, CoverWhatTheParserBuilds) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator doesn't report to mallinfo2";
#endif
  auto repeat = [](const std::string& open, int n, auto item, const std::string& close) {
    std::string text = open;
    for (int i = 0; i < n; ++i) text += item(i) + ",";
    text.back() = close[0];
    return text;
  };
  const std::pair<const char*, std::string> documents[] = {
      {"small numbers", repeat(
                            "[", 200000, [](int) { return std::string("1"); }, "]")},
      {"small members",
       repeat(
           "{", 200000, [](int i) { return "\"" + std::to_string(i) + "\":1"; }, "}")},
      {"objects of one member",
       repeat(
           "[", 100000, [](int) { return std::string(R"({"a":1})"); }, "]")},
      {"empty arrays", repeat(
                           "[", 200000, [](int) { return std::string("[]"); }, "]")},
      {"short strings",
       repeat(
           "[", 100000, [](int) { return std::string(R"("abcdefghijklmnopq")"); }, "]")},
      {"long strings",
       repeat(
           "[", 1000, [](int) { return "\"" + std::string(5000, 'x') + "\""; }, "]")},
  };
  for (const auto& [what, text] : documents) {
    JsonShape shape = measure_json(text, 1 << 20);
    ASSERT_EQ(shape.fault, JsonFault::kNone) << what;
    size_t before = heap_in_use();
    auto read = read_outside_json(text, 1 << 20);
    size_t built = heap_in_use() - before;
    ASSERT_TRUE(read.value) << what;
    EXPECT_LE(built, parsed_json_bytes(shape)) << what;
  }
}

}  // namespace
}  // namespace qb
