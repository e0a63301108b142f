/*
 * Verifies device signatures. verify sends Ed25519 straight to libsodium. For P-256 it takes the
 * key from a cache keyed by the raw point (most recently used first), loading and curve-checking
 * it on a miss, converts r‖s to DER and verifies with SHA-256. Cached keys are reference-counted:
 * each entry holds one reference and every key handed out carries another that its receiver frees.
 * The mutex guards only the map and order list; loading a key runs outside it.
 */
#include "auth/signature_verifier.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sodium.h>

#include <memory>

namespace qb {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// Builds a public EC key on prime256v1 from the point's bytes. The caller owns the result; null on
// any failure.
EVP_PKEY* load_p256_point(const std::string& point) {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  // A mutable array because the param constructor takes char*; the size 0 lets OpenSSL take the
  // string's length itself.
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()),
                                        point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) return nullptr;
  // fromdata takes the bytes as given; make sure the point really lies on the curve.
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    // Freed here because the caller only gets null.
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// r‖s (32 bytes each) as a DER SEQUENCE, the form OpenSSL verifies.
std::string raw_to_der(std::string_view raw) {
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  // Each half is read as a big-endian unsigned integer; verify has already checked the 64 bytes.
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  // set0 takes over r and s only on success, so on failure they are freed here; BN_free accepts
  // null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // The first call with null only measures the length. The second writes the bytes and moves `out`
  // past them.
  int len = i2d_ECDSA_SIG(sig.get(), nullptr);
  // An empty string is how verify_p256 learns the conversion failed.
  if (len <= 0) return {};
  std::string der(static_cast<size_t>(len), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_ECDSA_SIG(sig.get(), &out);
  return der;
}

}  // namespace

SignatureVerifier::SignatureVerifier(size_t cache_size) : cache_size_(cache_size) {}

SignatureVerifier::~SignatureVerifier() {
  // Drops the one reference each entry holds; keys still held by callers stay alive until freed.
  for (auto& [point, entry] : cache_) EVP_PKEY_free(entry.key);
}

bool SignatureVerifier::verify(const DeviceKey& key, std::string_view message,
                               std::string_view signature) {
  // Both algorithms use 64-byte signatures, so any other length fails before any key work.
  if (signature.size() != 64) return false;
  if (key.alg == KeyAlg::kEd25519) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(),
                                       reinterpret_cast<const unsigned char*>(key.raw.data())) == 0;
  }
  return verify_p256(key.raw, message, signature);
}

bool SignatureVerifier::key_usable(const DeviceKey& key) {
  if (key.alg == KeyAlg::kEd25519) return true;
  // Finds or loads the key only to learn whether it exists, dropping the extra reference at once.
  // A usable key stays cached for the verify that follows.
  EVP_PKEY* pkey = p256_key(key.raw);
  EVP_PKEY_free(pkey);
  return pkey != nullptr;
}

EVP_PKEY* SignatureVerifier::p256_key(const std::string& point) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(point); it != cache_.end()) {
      // splice moves the entry to the front without invalidating the stored iterator; up_ref gives
      // the caller its own reference.
      order_.splice(order_.begin(), order_, it->second.position);
      EVP_PKEY_up_ref(it->second.key);
      return it->second.key;
    }
  }
  // Loaded outside the lock so a slow parse doesn't block other threads; two threads may load the
  // same point at once.
  EVP_PKEY* key = load_p256_point(point);
  if (!key) return nullptr;
  std::lock_guard lock(mutex_);
  // Re-checked because another thread may have cached this point meanwhile; then this key isn't
  // cached and only the caller's reference remains.
  if (cache_.find(point) == cache_.end()) {
    if (cache_.size() >= cache_size_) {
      auto& oldest = order_.back();
      // `oldest` refers into order_, so the map entry is erased before pop_back destroys the
      // string.
      EVP_PKEY_free(cache_[oldest].key);
      cache_.erase(oldest);
      order_.pop_back();
    }
    order_.push_front(point);
    // This is the cache's own reference; the one from load_p256_point goes to the caller.
    EVP_PKEY_up_ref(key);
    cache_[point] = Entry{key, order_.begin()};
  }
  return key;
}

bool SignatureVerifier::verify_p256(const std::string& point, std::string_view message,
                                    std::string_view signature) {
  // The unique_ptr releases the reference p256_key handed over, on every return path.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(p256_key(point));
  if (!key) return false;
  std::string der = raw_to_der(signature);
  if (der.empty()) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // Digest verification with SHA-256 hashes the message itself, so the raw message is passed in.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace qb
