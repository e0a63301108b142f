// The proof the service ships with. Checks, in this order: the time lies within the window;
// the nonce is well formed; the signature matches exactly this request; the nonce is new for
// this key (recorded only after the signature holds, so forged requests can't use up nonces).
#pragma once

#include "auth/request_proof.h"
#include "auth/signature_verifier.h"
#include "storage/nonce_store.h"

namespace qb {

class SignatureProof : public RequestProof {
 public:
  // A request's time may differ from the service's clock by this much either way.
  static constexpr int64_t kWindowSeconds = 300;

  explicit SignatureProof(NonceStore& nonces) : nonces_(nonces) {}

  std::optional<AuthRefusal> check(const SignedRequest& request, int64_t now_ms) override;
  std::optional<AuthRefusal> check_head(const SignatureParts& parts, int64_t now_ms) override;

 private:
  NonceStore& nonces_;
  SignatureVerifier verifier_;
};

}  // namespace qb
