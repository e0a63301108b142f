#include "auth/authenticator.h"

#include "util/ids.h"

namespace qb {
namespace {

AuthResult refuse(int status, std::string code, std::string message) {
  AuthResult r;
  r.refusal = AuthRefusal{status, std::move(code), std::move(message), std::nullopt};
  return r;
}

}  // namespace

Authenticator::Authenticator(Storage& storage, RequestProof& proof)
    : storage_(storage), proof_(proof) {}

AuthResult Authenticator::authenticate(const SignatureParts& parts, const std::string& method,
                                       const std::string& target, const std::string& body,
                                       int64_t now_ms) {
  if (parts.key.empty() || parts.time.empty() || parts.nonce.empty() || parts.sig.empty()) {
    return refuse(401, "unsigned",
                  "This request isn't signed: it needs x-qb-key, x-qb-time, x-qb-nonce and "
                  "x-qb-sig.");
  }
  auto parsed = parse_device_key(parts.key);
  if (parsed.error == KeyParseError::kUnknownAlgorithm) {
    return refuse(401, "unknown_key_type",
                  "The device key's algorithm isn't one Quillbin knows (ed25519 or p256).");
  }
  if (!parsed.key) return refuse(401, "bad_key", "The device key isn't well formed.");
  if (auto refusal = proof_.check({parts, *parsed.key, method, target, body}, now_ms)) {
    AuthResult r;
    r.refusal = std::move(*refusal);
    return r;
  }

  std::optional<Device> device = storage_.find_device(parts.key);
  if (!device) device = storage_.device_for_key(parts.key, random_id("p_"), now_ms);
  if (device->removed) {
    return refuse(403, "device_removed",
                  "This device was removed from its Quillbin, so it can't use the cloud any more.");
  }
  // Seen-times only need minute precision; skipping most writes keeps reads cheap.
  if (now_ms - device->last_seen_at > 60'000) {
    storage_.touch_device(device->key, now_ms);
    device->last_seen_at = now_ms;
  }
  AuthResult accepted;
  accepted.device = std::move(device);
  return accepted;
}

}  // namespace qb
