// Linking devices: a device of the person makes a code, the new device (or an agent) claims
// it, both show the same words, and the person approves or denies on the first device.
#include "cluster/authority_ends.h"
#include "link_codes.h"
#include "net/responses.h"
#include "routes/route_context.h"
#include "util/clock.h"
#include "util/encoding.h"
#include "util/ids.h"
#include "util/text_rules.h"

namespace qb {
namespace {

// A new code can be claimed for 5 minutes. Once it is claimed, approval has 10 minutes, counted
// from the claim.
constexpr int64_t kCodeLifetimeMs = 5 * 60 * 1000;
constexpr int64_t kClaimLifetimeMs = 10 * 60 * 1000;

// As the claiming device sees it: open and pending both wait ("pending") until they expire.
std::string link_status(const Link& l, int64_t now_ms) {
  // Approved and denied are final and shown as stored. A pending link expires by claim_expires_at,
  // an open one by expires_at. So a code made at time t and never claimed reads pending until t +
  // 5 min, then expired.
  switch (l.status) {
    case LinkStatus::kApproved:
    case LinkStatus::kDenied:
      return std::string(to_text(l.status));
    case LinkStatus::kPending:
      return l.claim_expires_at > now_ms ? "pending" : "expired";
    case LinkStatus::kOpen:
      break;
  }
  return l.expires_at > now_ms ? "pending" : "expired";
}

HttpResponse no_such_link() {
  return error_response(404, "not_found", "There's no such link request.");
}

}  // namespace

// Registers the link routes. Only a person's device may create, list or answer links, while any
// device may claim one or poll its status, and claims are guarded by rc.link_guesses.
void add_link_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  RouteContext& rc = context;

  router.add("POST", "/v1/links", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    Link link;
    link.id = random_id("l_");
    link.person_id = ctx.device().person_id;
    // A code must name one live link; the space is large, so a clash is rare.
    for (int tries = 0; tries < 8; ++tries) {
      link.code = make_link_code();
      if (!stores.links.find_open_link_by_code(link.code, ctx.now_ms)) break;
    }
    // Only the hash of the secret is stored. The secret itself is returned once, in this answer,
    // to the creating device.
    std::string secret = make_link_secret();
    link.secret_hash = sha256_hex(secret);
    link.created_at = ctx.now_ms;
    link.expires_at = ctx.now_ms + kCodeLifetimeMs;
    stores.links.create_link(link);
    return json_response(201, {{"id", link.id},
                               {"secret", secret},
                               {"code", link.code},
                               {"expires_at", format_time(link.expires_at)}});
  });

  router.add("POST", "/v1/links/claim", Callers::kAnyDevice, [&stores, &rc](RequestContext& ctx) {
    const Device& device = ctx.device();
    // A device that has used up its wrong codes is refused before the body is read or any code is
    // looked up.
    if (auto refused = rc.link_guesses.refuse_device(device.key, ctx.now_ms)) return *refused;
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response(ctx.request);
    std::string name;
    // An absent device_name leaves the name empty; a present one must pass is_acceptable_name with
    // kMaxDeviceName.
    if (auto it = body->find("device_name"); it != body->end()) {
      if (!it->is_string() || !is_acceptable_name(it->get<std::string>(), kMaxDeviceName)) {
        return error_response(400, "bad_device_name",
                              "A device name is one line of at most 60 characters.");
      }
      name = *it;
    }
    DeviceRole role = DeviceRole::kDevice;
    if (auto it = body->find("role"); it != body->end()) {
      if (!it->is_string()) return error_response(400, "bad_role", "The role is a text.");
      // Any other text asks for a plain device: the role that can do least.
      if (from_text<DeviceRole>(it->get<std::string>()) == DeviceRole::kAgent) {
        role = DeviceRole::kAgent;
      }
    }
    std::optional<Link> link;
    // When both are strings the secret is used and the code ignored. A code that doesn't normalize
    // leaves link empty, so it counts as a wrong code below.
    if (auto it = body->find("secret"); it != body->end() && it->is_string()) {
      link = stores.links.find_open_link_by_secret(sha256_hex(it->get<std::string>()), ctx.now_ms);
    } else if (auto it = body->find("code"); it != body->end() && it->is_string()) {
      if (auto code = normalize_link_code(it->get<std::string>())) {
        link = stores.links.find_open_link_by_code(*code, ctx.now_ms);
      }
    } else {
      return error_response(400, "bad_link_request", "Send the link code or its secret.");
    }
    // Claiming a link of one's own person is refused with 409 before any wrong code is counted.
    if (link && link->person_id == device.person_id) {
      return error_response(409, "already_linked", "This device is already part of that Quillbin.");
    }
    // The words depend on both the link and the claiming device, so the two screens can compare
    // the same words.
    std::string words = link ? check_words(link->id, device.key) : "";
    // An unknown code and a failed claim both count as a wrong code, against the device and its
    // address group.
    if (!link || !stores.links.claim_link(link->id, device.key, name, role, words,
                                          ctx.now_ms + kClaimLifetimeMs, ctx.now_ms)) {
      // A 429 replaces the 404 only when the address group had already used up its count.
      if (auto refused =
              rc.link_guesses.wrong_code(device.key, ctx.request.remote_address, ctx.now_ms)) {
        return *refused;
      }
      return error_response(404, "link_not_found",
                            "That code doesn't work: it may be mistyped, used or expired. Make a "
                            "new one on your other device.");
    }
    return json_response(200, {{"id", link->id}, {"words", words}});
  });

  router.add("GET", "/v1/links/pending", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    nlohmann::json list = nlohmann::json::array();
    // A claim without a role is shown as a plain device.
    for (const auto& l : stores.links.pending_links(ctx.device().person_id, ctx.now_ms)) {
      list.push_back({{"id", l.id},
                      {"name", l.claim_name},
                      {"words", l.claim_words},
                      {"role", to_text(l.claim_role.value_or(DeviceRole::kDevice))},
                      {"claimed_at", format_time(l.claimed_at)}});
    }
    return json_response(200, {{"pending", list}});
  });

  // Adds one route per decision; each handler keeps its own copy of decision, so it stays valid
  // after the loop ends.
  for (std::string decision : {"approve", "deny"}) {
    router.add("POST", "/v1/links/{id}/" + decision, Callers::kPersonOnly,
               [&stores, &rc, decision](RequestContext& ctx) {
                 auto link = stores.links.find_link(ctx.param("id"));
                 // A link of another person gets the same 404 as an unknown id.
                 if (!link || link->person_id != ctx.device().person_id) return no_such_link();
                 bool done = decision == "approve" ? stores.links.approve_link(link->id, ctx.now_ms)
                                                   : stores.links.deny_link(link->id, ctx.now_ms);
                 if (!done) {
                   return error_response(409, "link_not_pending",
                                         "That request was already answered, or it expired.");
                 }
                 // The device belongs to this person now: what it held open was the old one's.
                 if (decision == "approve") rc.authority->device_ended(link->claim_device);
                 LinkStatus now =
                     decision == "approve" ? LinkStatus::kApproved : LinkStatus::kDenied;
                 return json_response(200, {{"ok", true}, {"status", to_text(now)}});
               });
  }

  // The claiming device polls this while it waits; the person's devices may ask too.
  router.add("GET", "/v1/links/{id}/status", Callers::kAnyDevice, [&stores](RequestContext& ctx) {
    auto link = stores.links.find_link(ctx.param("id"));
    if (!link) return no_such_link();
    const Device& device = ctx.device();
    // Only the claiming device or a device of the link's person may read the status; anyone else
    // gets the same 404 as for a missing link.
    if (device.key != link->claim_device && device.person_id != link->person_id) {
      return no_such_link();
    }
    return json_response(200, {{"status", link_status(*link, ctx.now_ms)}});
  });
}

}  // namespace qb
