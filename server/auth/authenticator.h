// Decides who sent a signed request, or why it is refused. Checks, in this order: the four
// signature parts are present; the key's algorithm is known and the key well formed; the proof
// holds (time window, nonce, signature: see signature_proof.h); the device hasn't been removed.
// A key never seen before becomes a new person with this one device, as long as its client
// address hasn't made its hourly share of new persons already.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "auth/known_devices.h"
#include "auth/request_proof.h"
#include "rate_limiter.h"
#include "storage/person_store.h"

namespace qb {

struct AuthResult {
  std::optional<Device> device;  // set when accepted
  AuthRefusal refusal;
};

class Authenticator {
 public:
  // `devices` answers who a key is; `persons` makes new persons and keeps seen-times.
  Authenticator(KnownDevices& devices, PersonStore& persons, RequestProof& proof,
                size_t new_persons_per_address_hour);

  // The checks that need no body: the parts present, the key well formed, the proof's head
  // checks. nullopt when they pass.
  std::optional<AuthRefusal> check_head(const SignatureParts& parts, int64_t now_ms);

  // `target` is the path and query exactly as the request line carries them; `client_address`
  // the sender's (see net/client_address.h).
  AuthResult authenticate(const SignatureParts& parts, const std::string& method,
                          const std::string& target, const std::string& body,
                          const std::string& client_address, int64_t now_ms);

 private:
  // The request's key, or the refusal for missing parts or a malformed key.
  static std::variant<DeviceKey, AuthRefusal> parsed_key(const SignatureParts& parts);

  KnownDevices& devices_;
  PersonStore& persons_;
  RequestProof& proof_;
  RateLimiter new_persons_;  // per address group, over an hour
};

}  // namespace qb
