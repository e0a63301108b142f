// Decides who sent a signed request, or why it is refused. Checks, in this order: the four
// signature parts are present; the key's algorithm is known and the key well formed; the time
// lies within the window; the nonce is well formed; the signature matches exactly this request;
// the nonce is new for this key (recorded only after the signature holds, so forged requests
// can't use up nonces); the device hasn't been removed. A key never seen before becomes a new
// person with this one device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "auth/signature_verifier.h"
#include "storage/storage.h"

namespace qb {

// The four signature parts, from headers (x-qb-*) or, for the room socket, from the query.
struct SignatureParts {
  std::string key, time, nonce, sig;
};

struct AuthRefusal {
  int status = 401;
  std::string code;
  std::string message;
  std::optional<int64_t> server_time_ms;  // set for a refused clock
};

struct AuthResult {
  std::optional<Device> device;  // set when accepted
  AuthRefusal refusal;
};

class Authenticator {
 public:
  // A request's time may differ from the service's clock by this much either way.
  static constexpr int64_t kWindowSeconds = 300;

  Authenticator(Storage& storage, SignatureVerifier& verifier);

  // `target` is the path and query exactly as the request line carries them.
  AuthResult authenticate(const SignatureParts& parts, const std::string& method,
                          const std::string& target, const std::string& body, int64_t now_ms);

  // True when this build checks signatures (a benchmark-only build leaves them out).
  static bool verifies();

 private:
  Storage& storage_;
  SignatureVerifier& verifier_;
};

}  // namespace qb
