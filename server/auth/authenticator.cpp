#include "auth/authenticator.h"

#include <cmath>

#include "auth/device_key.h"
#include "auth/signed_message.h"
#include "util/encoding.h"
#include "util/ids.h"

namespace qb {
namespace {

AuthResult refuse(int status, std::string code, std::string message) {
  AuthResult r;
  r.refusal = AuthRefusal{status, std::move(code), std::move(message), std::nullopt};
  return r;
}

[[maybe_unused]] bool parse_unix_seconds(const std::string& text, int64_t& out) {
  if (text.empty() || text.size() > 12) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

[[maybe_unused]] bool well_formed_nonce(const std::string& nonce) {
  if (nonce.size() < 16 || nonce.size() > 128) return false;
  for (char c : nonce) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

[[maybe_unused]] std::string skew_text(int64_t seconds) {
  int64_t minutes = (std::llabs(seconds) + 30) / 60;
  std::string amount = minutes < 1    ? "a few seconds"
                       : minutes == 1 ? "about a minute"
                                      : "about " + std::to_string(minutes) + " minutes";
  return std::string("This device's clock is ") + amount + (seconds > 0 ? " ahead" : " behind") +
         " of Quillbin's. Set it right and try again.";
}

}  // namespace

Authenticator::Authenticator(Storage& storage, SignatureVerifier& verifier)
    : storage_(storage), verifier_(verifier) {}

bool Authenticator::verifies() {
#ifdef QUILLBIN_NO_VERIFY
  return false;
#else
  return true;
#endif
}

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

#ifndef QUILLBIN_NO_VERIFY
  int64_t time = 0;
  if (!parse_unix_seconds(parts.time, time)) {
    return refuse(401, "bad_time", "The request's time must be whole Unix seconds.");
  }
  int64_t skew = time - now_ms / 1000;
  if (std::llabs(skew) > kWindowSeconds) {
    AuthResult r = refuse(401, "clock_skew", skew_text(skew));
    r.refusal.server_time_ms = now_ms;
    return r;
  }
  if (!well_formed_nonce(parts.nonce)) {
    return refuse(401, "bad_nonce", "The request's nonce must be 16 to 128 base64url characters.");
  }
  auto signature = base64url_decode(parts.sig);
  if (!signature || signature->size() != 64) {
    return refuse(401, "bad_signature", "The signature isn't well formed (64 bytes in base64url).");
  }
  if (!verifier_.key_usable(*parsed.key)) {
    return refuse(401, "bad_key", "The device key isn't a point on its curve.");
  }
  std::string message = signed_message(method, target, parts.time, parts.nonce, body);
  if (!verifier_.verify(*parsed.key, message, *signature)) {
    return refuse(401, "bad_signature",
                  "The signature doesn't match this request: its method, path, query, time, "
                  "nonce or body differ from what was signed.");
  }
  // Remembered until the request's own time leaves the window, after which the clock check
  // refuses it anyway.
  int64_t expires = (time + kWindowSeconds + 1) * 1000;
  if (!storage_.claim_nonce(parts.key, parts.nonce, expires, now_ms)) {
    return refuse(401, "nonce_reused",
                  "This request was already received once (its nonce is used). Send a new one.");
  }
#else
  (void)method, (void)target, (void)body, (void)verifier_;
#endif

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
