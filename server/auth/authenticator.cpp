/*
 * Implements Authenticator's two checks. check_head parses the key and then runs only the proof's
 * head checks, so it can run before a body is read. authenticate parses the key, runs the full
 * proof, then resolves the device. An unknown key creates a new person only while the sender's
 * address group is under its hourly limit. A removed device is refused, and last-seen times are
 * refreshed at most about once a minute.
 */
#include "auth/authenticator.h"

#include "util/address_group.h"
#include "util/ids.h"

namespace qb {
namespace {

// The device stays empty, which is how a caller tells a refusal from an acceptance.
AuthResult refuse(AuthRefusal refusal) {
  AuthResult r;
  r.refusal = std::move(refusal);
  return r;
}

// Every refusal built here has status 401 and no server time.
AuthRefusal refusal(std::string code, std::string message) {
  return AuthRefusal{401, std::move(code), std::move(message), std::nullopt};
}

}  // namespace

// The new-person limiter's window: 3,600,000 ms.
constexpr int64_t kHourMs = 60 * 60 * 1000;

Authenticator::Authenticator(KnownDevices& devices, PersonStore& persons, RequestProof& proof,
                             size_t new_persons_per_address_hour)
    : devices_(devices),
      persons_(persons),
      proof_(proof),
      new_persons_(new_persons_per_address_hour, kHourMs) {}

// Any of the four parts being empty refuses the request as unsigned. A key with an unknown tag is
// told apart from a key that is merely malformed.
std::variant<DeviceKey, AuthRefusal> Authenticator::parsed_key(const SignatureParts& parts) {
  if (parts.key.empty() || parts.time.empty() || parts.nonce.empty() || parts.sig.empty()) {
    return refusal("unsigned",
                   "This request isn't signed: it needs x-qb-key, x-qb-time, x-qb-nonce and "
                   "x-qb-sig.");
  }
  auto parsed = parse_device_key(parts.key);
  if (parsed.error == KeyParseError::kUnknownAlgorithm) {
    return refusal("unknown_key_type",
                   "The device key's algorithm isn't one Quillbin knows (ed25519 or p256).");
  }
  if (!parsed.key) return refusal("bad_key", "The device key isn't well formed.");
  return std::move(*parsed.key);
}

std::optional<AuthRefusal> Authenticator::check_head(const SignatureParts& parts, int64_t now_ms) {
  auto key = parsed_key(parts);
  if (auto* refused = std::get_if<AuthRefusal>(&key)) return std::move(*refused);
  return proof_.check_head(parts, now_ms);
}

AuthResult Authenticator::authenticate(const SignatureParts& parts, const std::string& method,
                                       const std::string& target, const std::string& body,
                                       const std::string& client_address, int64_t now_ms) {
  auto key = parsed_key(parts);
  if (auto* refused = std::get_if<AuthRefusal>(&key)) return refuse(std::move(*refused));
  // The proof gets the already parsed key, so it never sees a malformed one.
  if (auto refused =
          proof_.check({parts, std::get<DeviceKey>(key), method, target, body}, now_ms)) {
    return refuse(std::move(*refused));
  }

  std::optional<Device> device = devices_.find(parts.key);
  if (!device) {
    // Only a proven key gets this far, so a refusal here costs its sender a signature each time.
    if (int64_t wait = new_persons_.take(address_group(client_address), now_ms); wait > 0) {
      AuthRefusal busy{429, "too_many_new_persons",
                       "Too many new Quillbins were started from this network in the last hour. "
                       "Try again later.",
                       std::nullopt};
      // Rounds the wait up to whole seconds: 1 ms gives 1 s, 1500 ms gives 2 s, 2000 ms gives 2 s.
      busy.retry_after_s = (wait + 999) / 1000;
      return refuse(std::move(busy));
    }
    // A fresh "p_" id is passed for the person that a never-seen key gets; the device comes back
    // from storage.
    device = persons_.device_for_key(parts.key, random_id("p_"), now_ms);
  }
  // This applies to a device just found and to one just created alike.
  if (device->removed) {
    return refuse({403, "device_removed",
                   "This device was removed from its Quillbin, so it can't use the cloud any more.",
                   std::nullopt});
  }
  // Seen-times only need minute precision; skipping most writes keeps reads cheap.
  if (now_ms - device->last_seen_at > 60'000) {
    // Storage, the in-memory entry and the returned copy all get the new time. For example, last
    // seen at 0 and now 60,000 writes nothing, while now 60,001 writes.
    persons_.touch_device(device->key, now_ms);
    devices_.seen(device->key, now_ms);
    device->last_seen_at = now_ms;
  }
  AuthResult accepted;
  accepted.device = std::move(device);
  return accepted;
}

}  // namespace qb
