// The subject that per-address counts use: one IPv4 address, one IPv6 /64, however written.
#include <gtest/gtest.h>

#include "util/address_group.h"

namespace qb {
namespace {

TEST(AddressGroup, OneMachineOneSubject) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"::ffff:203.0.113.9", "203.0.113.9"},  // IPv4 as a dual-stack socket shows it
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::99", "2001:db8:1:2::/64"},            // same /64, shortened
      {"2001:DB8:0001:0002:0:0:0:1", "2001:db8:1:2::/64"},  // same /64, spelled otherwise
      {"2001:db8::1", "2001:db8::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, group] : cases) EXPECT_EQ(address_group(address), group) << address;
}

}  // namespace
}  // namespace qb
