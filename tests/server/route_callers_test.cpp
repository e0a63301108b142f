// Who may call what, read from the service's own route table: every route an AI agent's device
// may not use refuses it, whatever the handler does, and the routes open to agents are exactly
// the cartridge work they are linked for (not where the person's cartridge is published, nor
// whom the publisher contacts).
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "auth/signature_proof.h"
#include "auth/signed_message.h"
#include "service.h"
#include "storage/sqlite/sqlite_stores.h"
#include "temp_folder.h"
#include "util/clock.h"
#include "util/encoding.h"

namespace qb {
namespace {

struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  int count = 0;
  Signer() { crypto_sign_keypair(pk, sk); }
  std::string key() const {
    return "ed25519:" + base64url_encode({reinterpret_cast<const char*>(pk), sizeof pk});
  }
  HttpRequest sign(const std::string& method, const std::string& target, std::string body,
                   int64_t now_ms) {
    HttpRequest r;
    r.method = method;
    r.target = target;
    split_target(r);
    r.body = std::move(body);
    std::string time = std::to_string(now_ms / 1000);
    std::string nonce = "nonce-route-test-" + std::to_string(++count);
    std::string message = signed_message(method, target, time, nonce, r.body);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk);
    r.headers = {{"x-qb-key", key()},
                 {"x-qb-time", time},
                 {"x-qb-nonce", nonce},
                 {"x-qb-sig", base64url_encode({reinterpret_cast<char*>(sig), sizeof sig})}};
    return r;
  }
};

// A path that matches the pattern: every parameter becomes "x".
std::string path_for(const Route& route) {
  std::string path;
  for (const auto& seg : route.segments) path += "/" + (seg.front() == '{' ? "x" : seg);
  return path;
}

bool open_to_agents(const Route& route) {
  static const std::set<std::string> kAgentRoutes = {"GET /v1/me", "POST /v1/links/claim",
                                                     "GET /v1/links/{id}/status",
                                                     "POST /v1/agent/edits/next"};
  static const std::set<std::string> kPersonsCartridgeRoutes = {"POST /v1/cartridges/{id}/publish"};
  const std::string name = route.method + " " + route.pattern;
  return (route.pattern.rfind("/v1/cartridges", 0) == 0 && !kPersonsCartridgeRoutes.count(name)) ||
         kAgentRoutes.count(name) > 0;
}

TEST(RouteCallers, AnAgentReachesOnlyTheCartridgeRoutes) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempFolder folder;
  SqliteStores store(folder.path());
  Stores storage = store.stores();
  SignatureProof proof(storage.nonces);
  Config config;
  config.dev = true;  // the development routes are in the table too
  Metrics metrics;
  Service service(config, storage, metrics, proof);
  int64_t now = now_ms();

  // A person's device links an agent the way the page does: make a link, claim, approve.
  Signer person, agent;
  Device own = storage.persons.device_for_key(person.key(), "p_routetest", now);
  storage.persons.device_for_key(agent.key(), "p_agentalone", now);
  Link link;
  link.id = "l_routetest";
  link.person_id = own.person_id;
  link.code = "K7MD-Q2XP";
  link.created_at = now;
  link.expires_at = now + 60'000;
  storage.links.create_link(link);
  ASSERT_TRUE(storage.links.claim_link("l_routetest", agent.key(), "", DeviceRole::kAgent, "w",
                                       now + 60'000, now));
  ASSERT_TRUE(storage.links.approve_link("l_routetest", now));
  ASSERT_EQ(storage.persons.find_device(agent.key())->role, DeviceRole::kAgent);

  int signed_routes = 0;
  for (const Route& route : service.router().routes()) {
    if (!route.signed_only()) continue;
    ++signed_routes;
    std::string name = route.method + " " + route.pattern;
    EXPECT_EQ(route.callers == Callers::kAnyDevice, open_to_agents(route))
        << name << " is open to agents: is it cartridge work? If so, list it here.";
    HttpResponse r = service.handle(agent.sign(route.method, path_for(route), "{}", now));
    bool refused = r.status == 403 && r.body.find("agent_not_allowed") != std::string::npos;
    EXPECT_EQ(refused, route.callers == Callers::kPersonOnly)
        << name << ": " << r.status << " " << r.body;
  }
  EXPECT_GT(signed_routes, 20);
  // The person's own device is never refused as an agent (last: one of these erases it all).
  for (const Route& route : service.router().routes()) {
    if (!route.signed_only()) continue;
    HttpResponse r = service.handle(person.sign(route.method, path_for(route), "{}", now));
    EXPECT_EQ(r.body.find("agent_not_allowed"), std::string::npos) << route.pattern;
  }
}

}  // namespace
}  // namespace qb
