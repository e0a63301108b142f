/*
 * Makes and checks file tokens: token joins cartridge id, version and expiry seconds with dots and
 * appends a mac of that body; check splits off the text after the last dot, recomputes the mac
 * over the rest, and fills the caller's grant only once it matches.
 */
#include "signed_path.h"

#include <sodium.h>

#include <charconv>

#include "util/encoding.h"
#include "util/ids.h"

namespace qb {

PathSigner::PathSigner(std::string secret) : secret_(std::move(secret)) {}

std::string PathSigner::mac(const std::string& text) const {
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret_.data()),
                              secret_.size());
  // The fixed label is part of what is hashed, so changing it voids every token already handed
  // out.
  std::string labelled = "cartridge-files-v1|" + text;
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(labelled.data()),
                                labelled.size());
  crypto_auth_hmacsha256_final(&state, out);
  // Only the first 16 of the 32 HMAC-SHA256 bytes go into the token.
  return base64url_encode(std::string_view(reinterpret_cast<char*>(out), 16));
}

std::string PathSigner::token(const FileGrant& grant) const {
  std::string body = grant.cartridge_id + "." + std::to_string(grant.version) + "." +
                     std::to_string(grant.expires_at_ms / 1000);
  // Example: c_x, version 3, expires_at_ms 1234567 gives body c_x.3.1234; check reads the expiry
  // back as 1234000, so a token lapses up to a second early.
  return body + "." + mac(body);
}

GrantCheck PathSigner::check(const std::string& token, int64_t now_ms, FileGrant& grant) const {
  size_t last = token.rfind('.');
  if (last == std::string::npos) return GrantCheck::kInvalid;
  std::string body = token.substr(0, last);
  std::string expected = mac(body);
  std::string given = token.substr(last + 1);
  // The length test comes first because sodium_memcmp compares a fixed count of bytes in constant
  // time.
  if (given.size() != expected.size() ||
      sodium_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return GrantCheck::kInvalid;
  }
  size_t a = body.find('.');
  size_t b = body.find('.', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return GrantCheck::kInvalid;
  grant.cartridge_id = body.substr(0, a);
  int64_t version = 0, expires = 0;
  auto parse = [](const std::string& s, int64_t& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
  };
  if (!looks_like_id(grant.cartridge_id, "c_") || !parse(body.substr(a + 1, b - a - 1), version) ||
      !parse(body.substr(b + 1), expires)) {
    return GrantCheck::kInvalid;
  }
  grant.version = static_cast<int>(version);
  grant.expires_at_ms = expires * 1000;
  return now_ms > grant.expires_at_ms ? GrantCheck::kExpired : GrantCheck::kValid;
}

}  // namespace qb
