// The subject that per-address counts use: one IPv4 address, one IPv6 /64, however written.
#include <gtest/gtest.h>

#include "net/client_address.h"
#include "net/shared_limits.h"

namespace qb {
namespace {

TEST(AddressGroup, OneMachineOneSubject) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"::ffff:203.0.113.9", "203.0.113.9"},                 // IPv4 as a dual-stack socket shows it
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::99", "2001:db8:1:2::/64"},             // same /64, shortened
      {"2001:DB8:0001:0002:0:0:0:1", "2001:db8:1:2::/64"},   // same /64, spelled otherwise
      {"2001:db8::1", "2001:db8::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, group] : cases) EXPECT_EQ(address_group(address), group) << address;
}

// A machine with a /64 picks a new address per connection; its share must still be one.
TEST(AddressShares, CountsOneShareForEachGroup) {
  AddressShares shares(2);
  EXPECT_TRUE(shares.acquire("2001:db8:1:2::1"));
  EXPECT_TRUE(shares.acquire("2001:db8:1:2::2"));
  const char* same_group[] = {"2001:db8:1:2::3", "2001:db8:1:2:ffff:ffff:ffff:ffff",
                              "2001:DB8:1:2:0:0:0:4"};
  for (const char* address : same_group) EXPECT_FALSE(shares.acquire(address)) << address;
  EXPECT_TRUE(shares.acquire("2001:db8:1:3::1"));  // the next /64 is someone else
  EXPECT_TRUE(shares.acquire("203.0.113.9"));
  EXPECT_TRUE(shares.acquire("::ffff:203.0.113.9"));
  EXPECT_FALSE(shares.acquire("203.0.113.9"));

  shares.release("2001:db8:1:2::1");
  EXPECT_TRUE(shares.acquire("2001:db8:1:2::77"));
  EXPECT_FALSE(shares.acquire("2001:db8:1:2::78"));
}

}  // namespace
}  // namespace qb
