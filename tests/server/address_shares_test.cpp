// Each client's share of the connections, counted per address group (util/address_group.h).
#include <gtest/gtest.h>

#include "net/shared_limits.h"

namespace qb {
namespace {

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
