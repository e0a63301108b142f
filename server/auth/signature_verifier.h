// Checks a device's signature: Ed25519 with libsodium, ECDSA P-256 with SHA-256 with OpenSSL.
// P-256 signatures arrive as WebCrypto makes them (r and s, 32 bytes each); OpenSSL wants
// DER. Parsing a P-256 key costs about as much as a verification, so parsed keys are kept.
#pragma once

#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/device_key.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace qb {

class SignatureVerifier {
 public:
  explicit SignatureVerifier(size_t cache_size = 10000);
  ~SignatureVerifier();
  SignatureVerifier(const SignatureVerifier&) = delete;
  SignatureVerifier& operator=(const SignatureVerifier&) = delete;

  // False for a P-256 point that isn't on the curve (Ed25519 keys are checked by verify).
  bool key_usable(const DeviceKey& key);

  // `signature` is raw bytes (64 for either algorithm). Thread-safe.
  bool verify(const DeviceKey& key, std::string_view message, std::string_view signature);

 private:
  bool verify_p256(const std::string& point, std::string_view message, std::string_view signature);
  // A reference-counted key for this point, or null when it isn't on the curve.
  EVP_PKEY* p256_key(const std::string& point);

  std::mutex mutex_;
  size_t cache_size_;
  std::list<std::string> order_;  // most recently used first
  struct Entry {
    EVP_PKEY* key;
    std::list<std::string>::iterator position;
  };
  std::unordered_map<std::string, Entry> cache_;
};

}  // namespace qb
