// Times on the wire: RFC 3339, read strictly, so a reminder never lands at a time its sender
// didn't write.
#include <gtest/gtest.h>

#include "util/clock.h"

namespace qb {
namespace {

TEST(ParseTime, ReadsRfc3339AndNothingElse) {
  constexpr int64_t kMay1Noon = 1714564800000;  // 2024-05-01T12:00:00Z
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"2024-05-01T12:00:00Z", kMay1Noon},
      {"2024-05-01t12:00:00z", kMay1Noon},
      {"2024-05-01T12:00:00.250Z", kMay1Noon + 250},
      {"2024-05-01T12:00:00.123456789Z", kMay1Noon + 123},
      {"2024-05-01T14:30:00+02:30", kMay1Noon},
      {"2024-05-01T09:00:00-03:00", kMay1Noon},
      {"2024-02-29T00:00:00Z", 1709164800000},  // a leap year's extra day
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T-1:00:00Z", std::nullopt},  // a sign where a digit belongs
      {"2024-05-01T1:00:00Z", std::nullopt},
      {"2024-05-01T 1:00:00Z", std::nullopt},
      {"2024-5-01T12:00:00Z", std::nullopt},
      {"+024-05-01T12:00:00Z", std::nullopt},
      {"2024-02-31T12:00:00Z", std::nullopt},  // 31 February
      {"2023-02-29T12:00:00Z", std::nullopt},  // not a leap year
      {"2024-04-31T12:00:00Z", std::nullopt},
      {"2024-13-01T12:00:00Z", std::nullopt},
      {"2024-00-01T12:00:00Z", std::nullopt},
      {"2024-05-00T12:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T12:60:00Z", std::nullopt},
      {"2024-05-01T12:00:60Z", std::nullopt},  // second 60
      {"2024-05-01T12:00:00", std::nullopt},   // no offset
      {"2024-05-01 12:00:00Z", std::nullopt},
      {"2024-05-01T12:00:00.Z", std::nullopt},
      {"2024-05-01T12:00:00.1234567890Z", std::nullopt},
      {"2024-05-01T12:00:00+24:00", std::nullopt},
      {"2024-05-01T12:00:00+02:60", std::nullopt},
      {"2024-05-01T12:00:00+0200", std::nullopt},
      {"2024-05-01T12:00:00+-2:00", std::nullopt},
      {"2024-05-01T12:00:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_time(text), expected) << text;
}

TEST(ParseTime, ReadsBackWhatItWrites) {
  for (int64_t ms : {int64_t{0}, int64_t{1714564800123}, int64_t{4102444799999}}) {
    EXPECT_EQ(parse_time(format_time(ms)), ms) << ms;
  }
}

}  // namespace
}  // namespace qb
