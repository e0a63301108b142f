// Whether a signed request really comes from the device key it names, and comes only once.
// The service as shipped uses SignatureProof; the one other implementation is the benchmark's
// baseline, built into its own binary, so no setting of the shipped service can turn the
// checks off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "auth/device_key.h"

namespace qb {

// The four signature parts, from headers (x-qb-*) or, for the room socket, from the query.
struct SignatureParts {
  std::string key, time, nonce, sig;
};

struct AuthRefusal {
  int status = 401;
  std::string code;
  std::string message;
  std::optional<int64_t> server_time_ms;                // set for a refused clock
  std::optional<int64_t> retry_after_s = std::nullopt;  // set when trying later may succeed
};

// What a proof looks at: the request exactly as received, and its parsed key.
struct SignedRequest {
  const SignatureParts& parts;
  const DeviceKey& key;
  const std::string& method;
  const std::string& target;  // the path and query exactly as the request line carries them
  const std::string& body;
};

class RequestProof {
 public:
  virtual ~RequestProof() = default;
  // nullopt when the request is proven; otherwise why it is refused.
  virtual std::optional<AuthRefusal> check(const SignedRequest& request, int64_t now_ms) = 0;
  // What can be judged before the body arrives (its time, the forms of nonce and signature),
  // so a large body is read only from a sender who could have signed it.
  virtual std::optional<AuthRefusal> check_head(const SignatureParts&, int64_t) {
    return std::nullopt;
  }
};

}  // namespace qb
