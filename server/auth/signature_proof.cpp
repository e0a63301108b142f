/*
 * Implements SignatureProof. checked_head holds the checks needing no body (time, window, nonce
 * form, signature form) and hands back the parsed time and decoded signature. check_head runs it
 * alone and discards those values. check runs it again, then checks that the key is usable,
 * verifies the signature over the built message, and only then claims the nonce.
 */
#include "auth/signature_proof.h"

#include <cmath>

#include "auth/signed_message.h"
#include "util/encoding.h"

namespace qb {
namespace {

AuthRefusal refusal(std::string code, std::string message) {
  return AuthRefusal{401, std::move(code), std::move(message), std::nullopt};
}

// At most 12 digits with no sign or spaces, so out * 10 stays far below int64 overflow; leading
// zeros are accepted.
bool parse_unix_seconds(const std::string& text, int64_t& out) {
  if (text.empty() || text.size() > 12) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// 16 to 128 characters of the unpadded base64url alphabet; '=' is refused.
bool well_formed_nonce(const std::string& nonce) {
  if (nonce.size() < 16 || nonce.size() > 128) return false;
  for (char c : nonce) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Rounds to the nearest minute: 29 s gives 0 ("a few seconds"), 89 s gives 1 ("about a minute"),
// 90 s gives 2. A positive skew means the device's clock is ahead.
std::string skew_text(int64_t seconds) {
  int64_t minutes = (std::llabs(seconds) + 30) / 60;
  std::string amount = minutes < 1    ? "a few seconds"
                       : minutes == 1 ? "about a minute"
                                      : "about " + std::to_string(minutes) + " minutes";
  return std::string("This device's clock is ") + amount + (seconds > 0 ? " ahead" : " behind") +
         " of Quillbin's. Set it right and try again.";
}

// The checks of check_head; on success `signature` holds the signature's bytes.
std::optional<AuthRefusal> checked_head(const SignatureParts& parts, int64_t now_ms, int64_t& time,
                                        std::optional<std::string>& signature) {
  if (!parse_unix_seconds(parts.time, time)) {
    return refusal("bad_time", "The request's time must be whole Unix seconds.");
  }
  // now_ms is truncated to whole seconds; a skew of exactly 300 either way still passes.
  int64_t skew = time - now_ms / 1000;
  if (std::llabs(skew) > SignatureProof::kWindowSeconds) {
    AuthRefusal r = refusal("clock_skew", skew_text(skew));
    // Lets the client see the service's time along with the refusal.
    r.server_time_ms = now_ms;
    return r;
  }
  if (!well_formed_nonce(parts.nonce)) {
    return refusal("bad_nonce", "The request's nonce must be 16 to 128 base64url characters.");
  }
  // Decoded once here, so check can verify with these bytes without decoding again.
  signature = base64url_decode(parts.sig);
  if (!signature || signature->size() != 64) {
    return refusal("bad_signature", "The signature isn't well formed (64 bytes in base64url).");
  }
  return std::nullopt;
}

}  // namespace

std::optional<AuthRefusal> SignatureProof::check_head(const SignatureParts& parts, int64_t now_ms) {
  int64_t time = 0;
  std::optional<std::string> signature;
  return checked_head(parts, now_ms, time, signature);
}

std::optional<AuthRefusal> SignatureProof::check(const SignedRequest& request, int64_t now_ms) {
  const SignatureParts& parts = request.parts;
  int64_t time = 0;
  std::optional<std::string> signature;
  if (auto refused = checked_head(parts, now_ms, time, signature)) return refused;
  // Checked before verify, so a P-256 point off the curve is refused as bad_key rather than
  // bad_signature.
  if (!verifier_.key_usable(request.key)) {
    return refusal("bad_key", "The device key isn't a point on its curve.");
  }
  // Built from parts.time as received, not the parsed number, so "0100" and "100" sign
  // differently.
  std::string message =
      signed_message(request.method, request.target, parts.time, parts.nonce, request.body);
  if (!verifier_.verify(request.key, message, *signature)) {
    return refusal("bad_signature",
                   "The signature doesn't match this request: its method, path, query, time, "
                   "nonce or body differ from what was signed.");
  }
  // Remembered until the request's own time leaves the window, after which the clock check
  // refuses it anyway.
  int64_t expires = (time + kWindowSeconds + 1) * 1000;
  // Example: time 1000 gives expires 1,301,000 ms. At that moment now / 1000 is 1301, the skew is
  // -301, and checked_head refuses before the nonce is looked at.
  if (!nonces_.claim_nonce(parts.key, parts.nonce, expires, now_ms)) {
    return refusal("nonce_reused",
                   "This request was already received once (its nonce is used). Send a new one.");
  }
  return std::nullopt;
}

}  // namespace qb
