// A signed request as the service reads it: the four signature parts from headers, or from the
// query of a socket's address; the device key; the proof (time window, nonce, signature over
// the canonical text of method, target, time, nonce and body). Input: one field a line,
// method, target, key, time, nonce, signature; the rest is the body. A query in the target
// that carries qb_key supplies the parts instead, as a socket's address does; its signature
// then covers the path alone.
#include <map>
#include <set>
#include <string>

#include "auth/device_key.h"
#include "auth/signature_proof.h"
#include "auth/signed_message.h"
#include "fuzz_input.h"
#include "net/http_message.h"

namespace {

// The seeds are signed at this time.
constexpr int64_t kNowMs = 1765000000000;

class RememberedNonces : public qb::NonceStore {
 public:
  bool claim_nonce(const std::string& key, const std::string& nonce, int64_t, int64_t) override {
    return seen_.insert(key + "\n" + nonce).second;
  }

 private:
  std::set<std::string> seen_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  qb::HttpRequest request;
  request.method = in.next();
  request.target = in.next();
  qb::SignatureParts parts{std::string(in.next()), std::string(in.next()), std::string(in.next()),
                           std::string(in.next())};
  request.body = in.rest();
  qb::split_target(request);
  fuzz::expect(request.target.starts_with(request.path), "the path begins the target");
  std::string signed_target = request.target;
  if (auto key = qb::query_param(request.query, "qb_key")) {
    auto part = [&](const char* name) { return qb::query_param(request.query, name).value_or(""); };
    parts = {*key, part("qb_time"), part("qb_nonce"), part("qb_sig")};
    signed_target = request.path;
  }

  auto parsed = qb::parse_device_key(parts.key);
  fuzz::expect(parsed.key.has_value() == (parsed.error == qb::KeyParseError::kNone),
               "a key exactly when there is no error");
  RememberedNonces nonces;
  qb::SignatureProof proof(nonces);
  auto head = proof.check_head(parts, kNowMs);
  if (!parsed.key) return 0;
  qb::SignedRequest signed_request{parts, *parsed.key, request.method, signed_target, request.body};
  auto refused = proof.check(signed_request, kNowMs);
  if (head) fuzz::expect(refused.has_value(), "what the head refuses, the whole check refuses");
  if (!refused) {
    fuzz::expect(proof.check(signed_request, kNowMs).has_value(), "a replay is refused");
    // The canonical text is one line a field: a field that could hold a line break would let
    // two requests share one signature.
    std::string message =
        qb::signed_message(request.method, signed_target, parts.time, parts.nonce, request.body);
    size_t lines = 1;
    for (char c : message) lines += c == '\n';
    fuzz::expect(lines == 6, "the signed text has six lines");
  }
  return 0;
}
