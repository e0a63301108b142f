// Verification of signed requests against real signatures made by WebCrypto (the fixture),
// with every refusal, on a real SQLite store.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <fstream>
#include <nlohmann/json.hpp>

#include "auth/authenticator.h"
#include "auth/signature_proof.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"
#include "util/encoding.h"

namespace qb {
namespace {

// One request from the fixture, with every field as the JSON gives it except body, which is
// decoded from body_base64 into raw bytes.
struct Vector {
  std::string alg, key, method, target, time, nonce, body, sig;
};

// Reads the fixture file from the QB_FIXTURES folder; each body is decoded into a 256-byte buffer,
// so the fixture's bodies must fit in it.
std::vector<Vector> load_vectors() {
  std::ifstream in(std::string(QB_FIXTURES) + "/signature_vectors.json");
  auto json = nlohmann::json::parse(in);
  std::vector<Vector> out;
  for (const auto& v : json) {
    unsigned char buf[256];
    size_t len = 0;
    std::string b64 = v["body_base64"];
    sodium_base642bin(buf, sizeof buf, b64.data(), b64.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    out.push_back({v["alg"], v["key"], v["method"], v["target"], v["time"], v["nonce"],
                   std::string(reinterpret_cast<char*>(buf), len), v["sig"]});
  }
  return out;
}

// A well-formed public key of the algorithm that signed nothing here: another device's key.
std::string fresh_key(const std::string& alg) {
  if (alg == "ed25519") {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    return "ed25519:" + base64url_encode({reinterpret_cast<char*>(pk), sizeof pk});
  }
  // A P-256 public key in uncompressed form is 65 bytes: the 0x04 prefix and 32 bytes each of X
  // and Y; any other length gives an empty string.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  unsigned char point[65];
  size_t len = 0;
  bool ok = key && EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                                   sizeof point, &len);
  EVP_PKEY_free(key);
  if (!ok || len != sizeof point) return "";
  return "p256:" + base64url_encode({reinterpret_cast<char*>(point), len});
}

class AuthenticatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0, or 1 if already initialised, and -1 on failure; libsodium must not be
    // used before it succeeds.
    ASSERT_GE(sodium_init(), 0);
    storage_ = std::make_unique<SqliteStores>(folder_.path());
    proof_ = std::make_unique<SignatureProof>(storage_->stores().nonces);
    authority_ = std::make_unique<AuthorityEnds>();
    devices_ = std::make_unique<KnownDevices>(storage_->stores().persons, *authority_, 100);
    auth_ = std::make_unique<Authenticator>(*devices_, storage_->stores().persons, *proof_, 1000);
  }
  // Simulates a restart: objects are destroyed in the reverse order of their dependencies, since
  // each holds references to those made before it, then rebuilt on the same SQLite folder so only
  // what is stored survives.
  void reopen() {
    auth_.reset();
    devices_.reset();
    authority_.reset();
    proof_.reset();
    storage_.reset();
    // The second argument is a time in milliseconds, at the first vector's timestamp, in the same
    // units check passes.
    storage_ = std::make_unique<SqliteStores>(folder_.path(), at(load_vectors()[0]));
    proof_ = std::make_unique<SignatureProof>(storage_->stores().nonces);
    authority_ = std::make_unique<AuthorityEnds>();
    devices_ = std::make_unique<KnownDevices>(storage_->stores().persons, *authority_, 100);
    auth_ = std::make_unique<Authenticator>(*devices_, storage_->stores().persons, *proof_, 1000);
  }
  // Passes the four signature headers in the order key, time, nonce, signature, with the request's
  // method, target and body from a loopback address.
  AuthResult check(const Vector& v, int64_t now_ms) {
    return auth_->authenticate({v.key, v.time, v.nonce, v.sig}, v.method, v.target, v.body,
                               "127.0.0.1", now_ms);
  }
  // Turns the vector's time in seconds, shifted by offset_s, into milliseconds plus 250, so the
  // clock never sits on a whole second: time 1000 with offset 300 gives 1300250.
  static int64_t at(const Vector& v, int64_t offset_s = 0) {
    return (std::stoll(v.time) + offset_s) * 1000 + 250;
  }

  testing::TempFolder folder_;
  std::unique_ptr<SqliteStores> storage_;
  std::unique_ptr<AuthorityEnds> authority_;
  std::unique_ptr<KnownDevices> devices_;
  std::unique_ptr<SignatureProof> proof_;
  std::unique_ptr<Authenticator> auth_;
};

TEST_F(AuthenticatorTest, AcceptsWebCryptoSignaturesOfBothAlgorithms) {
  auto vectors = load_vectors();
  // The fixture holds eight requests, the first four by one ed25519 key and the last four by one
  // p256 key.
  ASSERT_EQ(vectors.size(), 8u);
  for (const auto& v : vectors) {
    AuthResult r = check(v, at(v));
    ASSERT_TRUE(r.device) << v.alg << " " << v.method << " " << v.target << ": " << r.refusal.code;
    EXPECT_EQ(r.device->key, v.key);
  }
  // The first request of a key made one person with that one device; later ones found it.
  for (const char* alg : {"ed25519", "p256"}) {
    // The first vector of each algorithm made the person; a size of one shows that later requests
    // with the same key found that device instead of adding another.
    auto it = std::find_if(vectors.begin(), vectors.end(), [&](auto& v) { return v.alg == alg; });
    auto device = storage_->stores().persons.find_device(it->key);
    ASSERT_TRUE(device);
    EXPECT_EQ(storage_->stores().persons.devices_of(device->person_id).size(), 1u);
  }
}

TEST_F(AuthenticatorTest, RefusesEachWayARequestCanBeWrong) {
  auto vectors = load_vectors();
  // Index 6 picks a p256 request, since the p256 key's requests come after the four ed25519 ones.
  const Vector& ed = vectors[1];        // POST /v1/cartridges with a body
  const Vector& p256 = vectors[4 + 2];  // GET with a query
  // Changes a copy, so ed and p256 stay untouched for the cases after it.
  auto with = [](Vector v, auto change) {
    change(v);
    return v;
  };
  struct Case {
    const char* what;
    Vector v;
    int64_t now_ms;
    const char* code;
  };
  // "ed25519:" is eight characters, so substr(8) leaves the bare Base64url key; "p256:" is five,
  // so key[5] is the point's first character: the 0x04 prefix gives 'B', and 'A' makes the first
  // byte 0 to 3. at(ed, -301) sets the service's clock 301 s before the request's time.
  std::vector<Case> cases = {
      {"no signature", with(ed, [](Vector& v) { v.sig.clear(); }), at(ed), "unsigned"},
      {"no key", with(ed, [](Vector& v) { v.key.clear(); }), at(ed), "unsigned"},
      {"unknown algorithm", with(ed, [](Vector& v) { v.key = "rsa:" + v.key.substr(8); }), at(ed),
       "unknown_key_type"},
      {"key without a tag", with(ed, [](Vector& v) { v.key = v.key.substr(8); }), at(ed),
       "bad_key"},
      {"key too short", with(ed, [](Vector& v) { v.key.pop_back(); }), at(ed), "bad_key"},
      {"key not base64url", with(ed, [](Vector& v) { v.key[10] = '+'; }), at(ed), "bad_key"},
      {"key spelled non-canonically",
       with(ed,
            [](Vector& v) {
              // The last character carries 2 spare bits; a different character with the same
              // meaningful bits decodes to the same bytes and must still be refused.
              const std::string alphabet =
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
              // Keeps the four high bits of the character's 6-bit value and changes the two low
              // ones, which are the spare ones: 'A' (0) becomes 'B' (1), 'Q' (16) becomes 'R'
              // (17).
              size_t i = alphabet.find(v.key.back());
              v.key.back() = alphabet[(i & ~size_t(3)) | ((i + 1) & 3)];
            }),
       at(ed), "bad_key"},
      {"p256 point not uncompressed", with(p256, [](Vector& v) { v.key[5] = 'A'; }), at(p256),
       "bad_key"},
      {"p256 point off the curve",
       with(p256, [](Vector& v) { v.key[40] = v.key[40] == 'A' ? 'B' : 'A'; }), at(p256),
       "bad_key"},
      {"time not a number", with(ed, [](Vector& v) { v.time = "12x"; }), at(ed), "bad_time"},
      {"clock 301 s ahead", ed, at(ed, -301), "clock_skew"},
      {"clock 301 s behind", ed, at(ed, 301), "clock_skew"},
      {"nonce too short", with(ed, [](Vector& v) { v.nonce = "short"; }), at(ed), "bad_nonce"},
      {"signature not base64url", with(ed, [](Vector& v) { v.sig[0] = '*'; }), at(ed),
       "bad_signature"},
      {"signature too short", with(ed, [](Vector& v) { v.sig.resize(80); }), at(ed),
       "bad_signature"},
      {"tampered method", with(ed, [](Vector& v) { v.method = "DELETE"; }), at(ed),
       "bad_signature"},
      {"tampered path", with(ed, [](Vector& v) { v.target = "/v1/cartridgez"; }), at(ed),
       "bad_signature"},
      {"tampered query", with(p256, [](Vector& v) { v.target.back() = '3'; }), at(p256),
       "bad_signature"},
      {"query dropped",
       with(p256, [](Vector& v) { v.target = v.target.substr(0, v.target.find('?')); }), at(p256),
       "bad_signature"},
      {"path decoded",
       with(p256, [](Vector& v) { v.target.replace(v.target.find("%3A"), 3, ":"); }), at(p256),
       "bad_signature"},
      {"tampered body", with(ed, [](Vector& v) { v.body[10] ^= 1; }), at(ed), "bad_signature"},
      {"body dropped", with(ed, [](Vector& v) { v.body.clear(); }), at(ed), "bad_signature"},
      {"tampered time (still in the window)",
       with(ed, [](Vector& v) { v.time = std::to_string(std::stoll(v.time) + 1); }), at(ed),
       "bad_signature"},
      {"tampered nonce", with(ed, [](Vector& v) { v.nonce.back() = 'Z'; }), at(ed),
       "bad_signature"},
      {"another device's key",
       with(ed,
            [&](Vector& v) { v.key = vectors[0].key == v.key ? vectors[4].key : vectors[0].key; }),
       at(ed), "bad_signature"},
      {"another ed25519 device's key", with(ed, [](Vector& v) { v.key = fresh_key("ed25519"); }),
       at(ed), "bad_signature"},
      {"another p256 device's key", with(p256, [](Vector& v) { v.key = fresh_key("p256"); }),
       at(p256), "bad_signature"},
      {"p256 signature on an ed25519 key", with(ed, [&](Vector& v) { v.sig = vectors[5].sig; }),
       at(ed), "bad_signature"},
  };
  // Every refusal here is a 401 with no device, a machine-readable code and a message for people.
  for (const auto& c : cases) {
    AuthResult r = check(c.v, c.now_ms);
    EXPECT_FALSE(r.device) << c.what;
    EXPECT_EQ(r.refusal.code, c.code) << c.what << ": " << r.refusal.message;
    EXPECT_EQ(r.refusal.status, 401) << c.what;
    EXPECT_FALSE(r.refusal.message.empty()) << c.what;
  }
  // A refused clock tells the service's time, so a client can see its own is off.
  AuthResult skew = check(ed, at(ed, 600));
  // at(ed, 600) puts the service 600 s after the request's time, so the client's clock is the one
  // behind and the message says so.
  ASSERT_TRUE(skew.refusal.server_time_ms);
  EXPECT_EQ(*skew.refusal.server_time_ms, at(ed, 600));
  EXPECT_NE(skew.refusal.message.find("behind"), std::string::npos) << skew.refusal.message;
  // None of the refusals used up the nonce: the untouched request still goes through.
  EXPECT_TRUE(check(ed, at(ed)).device);
}

TEST_F(AuthenticatorTest, AcceptsAClockUpTo300SecondsOffEitherWay) {
  auto vectors = load_vectors();
  // Each with its own nonce: the first two are the ed25519 key's, the last two the p256 key's.
  const std::pair<const Vector*, int64_t> cases[] = {
      {&vectors[0], -300}, {&vectors[2], 300}, {&vectors[4], -300}, {&vectors[6], 300}};
  // 300 s each way is accepted, while the previous test refuses 301, so the window's edges are
  // inclusive.
  for (auto [v, offset] : cases) {
    AuthResult r = check(*v, at(*v, offset));
    EXPECT_TRUE(r.device) << v->alg << " with the service's clock " << offset
                          << " s off: " << r.refusal.code;
  }
}

// The nonce record is in SQLite, so reopen must keep it and refuse the same request after a
// restart.
TEST_F(AuthenticatorTest, ANonceWorksOnceAlsoAfterARestart) {
  auto vectors = load_vectors();
  const Vector& v = vectors[0];
  ASSERT_TRUE(check(v, at(v)).device);
  // Refused for as long as the request's time stays in the window: a record of nonces that
  // forgets sooner would let a captured copy through at the end of it.
  for (int64_t later : {1, 299}) {
    AuthResult again = check(v, at(v, later));
    EXPECT_FALSE(again.device) << later;
    EXPECT_EQ(again.refusal.code, "nonce_reused") << later;
  }

  reopen();
  AuthResult again = check(v, at(v, 299));
  EXPECT_FALSE(again.device);
  EXPECT_EQ(again.refusal.code, "nonce_reused");
  // The same nonce under another key is that key's own business.
  Vector other = vectors[4];
  EXPECT_TRUE(check(other, at(other)).device);
}

// Both the stored device and the authority are told, then a second request is refused with 403 and
// its own code rather than the 401 of a bad signature.
TEST_F(AuthenticatorTest, ARemovedDeviceIsRefused) {
  auto vectors = load_vectors();
  ASSERT_TRUE(check(vectors[0], at(vectors[0])).device);
  ASSERT_TRUE(storage_->stores().persons.remove_device(vectors[0].key, at(vectors[0])));
  authority_->device_ended(vectors[0].key);
  AuthResult r = check(vectors[1], at(vectors[1]));
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.refusal.status, 403);
  EXPECT_EQ(r.refusal.code, "device_removed");
}

}  // namespace
}  // namespace qb
