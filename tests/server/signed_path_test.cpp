// File paths: valid until their expiry, and no part of one can be changed.
#include <gtest/gtest.h>

#include "signed_path.h"

namespace qb {
namespace {

TEST(SignedPath, HoldsUntilItsExpiryAndRefusesEveryChange) {
  // A 32-byte key. The token carries the cartridge id, the version and an expiry one lifetime from
  // now.
  PathSigner signer(std::string(32, 'k'));
  const int64_t now = 1'700'000'000'000;
  std::string token = signer.token({"c_abc123", 3, now + PathSigner::kLifetimeMs});
  FileGrant grant;
  ASSERT_EQ(signer.check(token, now, grant), GrantCheck::kValid);
  EXPECT_EQ(grant.cartridge_id, "c_abc123");
  EXPECT_EQ(grant.version, 3);
  // Expiry is inclusive: valid at the exact expiry, expired one millisecond later.
  EXPECT_EQ(signer.check(token, now + PathSigner::kLifetimeMs, grant), GrantCheck::kValid);
  EXPECT_EQ(signer.check(token, now + PathSigner::kLifetimeMs + 1, grant), GrantCheck::kExpired);

  // Each forgery edits one part in place. The token begins with the eight-character cartridge id,
  // then '.' and the version, and the expiry digits follow; bad_mac swaps only the final
  // character.
  std::string stretched = token;
  stretched.replace(stretched.find(".1700"), 5, ".1800");  // a later expiry, same mac
  std::string other_cart = "c_abc124" + token.substr(8);
  std::string other_version = token;
  other_version.replace(8, 2, ".4");
  std::string bad_mac = token.substr(0, token.size() - 1) + (token.back() == 'A' ? 'B' : 'A');
  PathSigner other_key(std::string(32, 'j'));
  for (const auto& forged : {stretched, other_cart, other_version, bad_mac, std::string("c_abc123"),
                             std::string(""), token.substr(0, token.rfind('.'))}) {
    EXPECT_EQ(signer.check(forged, now, grant), GrantCheck::kInvalid) << forged;
  }
  // A genuine token is refused under another key.
  EXPECT_EQ(other_key.check(token, now, grant), GrantCheck::kInvalid);
}

}  // namespace
}  // namespace qb
