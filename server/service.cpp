/*
 * Implements the request handler above the connection layer. The constructor builds the event bus,
 * hubs, device cache and authenticator, fills the route context, registers every route group and
 * only then starts the bus. decide_head fixes per-route body and JSON limits, and may refuse, from
 * the head alone, before any body is read. handle and upgrade route full requests and socket
 * handshakes through check_caller, which authenticates signed routes. Anything a handler throws
 * that is a std::exception becomes an error answer. housekeeping runs store cleanup that the
 * serving loop repeats.
 */
#include "service.h"

#include <exception>

#include "cluster/pg_event_bus.h"
#include "net/cors.h"
#include "net/responses.h"
#include "routes/cartridge_json.h"
#include "studio/abandoned_agent_edits.h"
#include "util/bounded_json.h"
#include "util/clock.h"
#include "util/log.h"

namespace qb {
namespace {

// Devices a lone instance keeps in memory: a few megabytes at most.
constexpr size_t kKnownDevices = 20000;

// An empty database URL means SQLite and a LocalBus; otherwise a PgEventBus on the same database.
std::unique_ptr<EventBus> bus_for(const Config& config) {
  if (config.db_url.empty()) return std::make_unique<LocalBus>();
  return std::make_unique<PgEventBus>(config.db_url);
}

}  // namespace

// Members are built in their declaration order in service.h, which this list follows, so each part
// receives only parts already built. When the bus reaches other instances, KnownDevices is given 0
// instead of kKnownDevices.
Service::Service(const Config& config, const Stores& stores, Metrics& metrics, RequestProof& proof)
    : config_(config),
      stores_(stores),
      bus_(bus_for(config)),
      authority_(*bus_),
      rooms_(stores.rooms, stores.persons, stores.blocks, config.rooms, authority_, *bus_),
      hints_(stores.persons, config.max_sync_sockets_per_person, authority_, *bus_),
      reminders_(stores.rooms, rooms_),
      devices_(stores.persons, authority_, bus_->reaches_others() ? 0 : kKnownDevices),
      authenticator_(devices_, stores.persons, proof, config.new_persons_per_address_hour),
      routes_context_{config, stores, metrics,
                      PathSigner(stores.secrets.service_secret("file_paths"))},
      ai_maker_(config, stores.cartridges, stores.edits) {
  // ai_queued is set only when an AI endpoint is configured. Without one, queuing AI work doesn't
  // wake ai_maker_.
  if (!config.ai_endpoint.empty()) routes_context_.ai_queued = [this] { ai_maker_.wake(); };
  // These pointers refer to members of this Service, so they stay valid for as long as the router
  // that uses them.
  routes_context_.rooms = &rooms_;
  routes_context_.hints = &hints_;
  routes_context_.authority = &authority_;
  add_health_routes(router_, routes_context_);
  add_me_routes(router_, routes_context_);
  add_account_routes(router_, routes_context_);
  add_publish_routes(router_, routes_context_);
  add_report_routes(router_, routes_context_);
  add_signal_routes(router_, routes_context_);
  // Development routes exist only when the service runs with the dev setting.
  if (config.dev) add_dev_routes(router_, routes_context_);
  add_cartridge_routes(router_, routes_context_);
  add_cartridge_file_routes(router_, routes_context_);
  add_version_routes(router_, routes_context_);
  add_edit_routes(router_, routes_context_);
  add_block_routes(router_, routes_context_);
  add_link_routes(router_, routes_context_);
  add_device_routes(router_, routes_context_);
  add_store_routes(router_, routes_context_);
  add_room_routes(router_, routes_context_);
  add_page_routes(router_, routes_context_);
  add_web_routes(router_, routes_context_);
  add_update_routes(router_, routes_context_);
  bus_->start();
}

// The destructor body runs before any member is destroyed, so the bus stops while everything it
// calls into still exists.
Service::~Service() { bus_->stop(); }

namespace {

SignatureParts signature_parts(const HttpRequest& request) {
  return {request.header("x-qb-key"), request.header("x-qb-time"), request.header("x-qb-nonce"),
          request.header("x-qb-sig")};
}

// server_time goes out both formatted and as whole Unix seconds, for example 12345 ms giving 12. A
// retry_after also goes out as a Retry-After header.
HttpResponse refusal_response(const AuthRefusal& refusal) {
  nlohmann::json body = {{"error", refusal.code}, {"message", refusal.message}};
  if (refusal.server_time_ms) {
    body["server_time"] = format_time(*refusal.server_time_ms);
    body["server_unix"] = *refusal.server_time_ms / 1000;
  }
  if (refusal.retry_after_s) body["retry_after"] = *refusal.retry_after_s;
  HttpResponse response = json_response(refusal.status, body);
  if (refusal.retry_after_s)
    response.set_header("Retry-After", std::to_string(*refusal.retry_after_s));
  return response;
}

// The answer to a request (or a socket's handshake) whose handling threw: what its sender can
// do about it. Anything that isn't a std::exception goes on up.
HttpResponse failure_response(std::exception_ptr failure) {
  // Handlers are tried in order, from most specific to plain std::exception. Damaged storage
  // answers 500 and says retrying won't help; a U+0000 refusal answers 400; other storage failures
  // answer 503 and invite a retry.
  try {
    std::rethrow_exception(failure);
  } catch (const StorageDamaged& e) {
    log_line(std::string("storage damaged: ") + e.what());
    return error_response(500, "storage_damaged",
                          "Quillbin's storage is damaged. Trying again won't help: the people who "
                          "run this service have to restore it.");
  } catch (const StorageRefused&) {
    return error_response(
        400, "bad_text", "A text in this request holds a character that can't be stored (U+0000).");
  } catch (const StorageError& e) {
    log_line(std::string("storage failure: ") + e.what());
    return error_response(503, "storage_unavailable",
                          "Quillbin couldn't reach its storage just now. Try again.");
  } catch (const std::exception& e) {
    log_line(std::string("internal failure: ") + e.what());
    return error_response(500, "internal", "Something went wrong inside Quillbin.");
  }
}

}  // namespace

HeadDecision Service::decide_head(const HttpRequest& head) {
  // Defaults are the JSON byte limit and the path as received. When only the path matches another
  // method, that route still hides a secret path from logs, but its body and JSON limits are not
  // applied.
  HeadDecision decision{config_.max_json_bytes, head.path};
  RouteMatch match = router_.match(head.method, head.path);
  const Route* route = match.route ? match.route : match.same_path;
  if (!route) return decision;
  if (route->path_is_secret) decision.logged_path = route->pattern;
  if (match.route && route->max_body) decision.body_limit = route->max_body;
  decision.json_nodes =
      match.route && route->max_json_nodes ? route->max_json_nodes : max_json_nodes();
  // A body larger than any JSON request is read only from a sender who could have signed it,
  // so unsigned or stale requests can't make the service hold their bodies.
  if (match.route && route->signed_only() && decision.body_limit > config_.max_json_bytes) {
    // check_head sees only the signature headers and the current time, not the body. A refusal is
    // answered before the body is read.
    if (auto refused = authenticator_.check_head(signature_parts(head), now_ms())) {
      decision.refusal = refusal_response(*refused);
      decision.refusal->route = route->method + " " + route->pattern;
    }
  }
  return decision;
}

void Service::housekeeping() {
  try {
    int64_t now = now_ms();
    fail_abandoned_agent_edits(stores_.edits, config_.agent_wait, now);
    // Cartridges whose idle time runs past kCartridgeIdleMs before now are deleted.
    int removed = stores_.cartridges.delete_idle_cartridges(now - kCartridgeIdleMs);
    if (removed > 0)
      log_line("removed " + std::to_string(removed) + " cartridges unopened for six months");
    int rooms = stores_.rooms.delete_expired_rooms(now);
    if (rooms > 0) log_line("removed " + std::to_string(rooms) + " paused rooms past their time");
  } catch (const StorageError& e) {
    log_line(std::string("housekeeping failed: ") + e.what());
  }
}

HttpResponse Service::handle(const HttpRequest& request) {
  try {
    return dispatch(request);
  } catch (...) {
    return failure_response(std::current_exception());
  }
}

HttpResponse Service::dispatch(const HttpRequest& request) {
  // OPTIONS is answered as a preflight for any path, before routing.
  if (request.method == "OPTIONS") return preflight_response(request);
  RouteMatch match = router_.match(request.method, request.path);
  if (!match.route) {
    if (match.same_path) {
      // The 405 answer sets a route name even though no route matched; the 404 answer leaves it
      // unset.
      auto r = error_response(405, "method_not_allowed", "This address doesn't take that method.");
      r.route = "method_not_allowed";
      return r;
    }
    return error_response(404, "not_found", "There's nothing at this address.");
  }
  // The time is read once here, and authentication and the handler both use that same now_ms.
  RequestContext context{request, std::move(match.params), std::nullopt, now_ms()};
  const Route& route = *match.route;
  std::optional<HttpResponse> refusal =
      check_caller(route, context, signature_parts(request), request.target);
  // A refusal replaces the handler entirely; the handler runs only for an accepted caller.
  HttpResponse response = refusal ? std::move(*refusal) : route.handler(context);
  response.route = route.method + " " + route.pattern;
  return response;
}

std::optional<HttpResponse> Service::check_caller(const Route& route, RequestContext& context,
                                                  const SignatureParts& parts,
                                                  const std::string& target) {
  // Unsigned routes skip authentication, so context.caller stays nullopt for them.
  if (!route.signed_only()) return std::nullopt;
  const HttpRequest& request = context.request;
  AuthResult auth = authenticator_.authenticate(parts, request.method, target, request.body,
                                                request.remote_address, context.now_ms);
  if (!auth.device) return refusal_response(auth.refusal);
  // An agent's signature can be valid yet still be refused with 403 on a person-only route.
  if (route.callers == Callers::kPersonOnly && auth.device->role == DeviceRole::kAgent) {
    return error_response(403, "agent_not_allowed",
                          "An AI agent can make and change cartridges, but not this.");
  }
  context.caller = std::move(auth.device);
  return std::nullopt;
}

WebSocketUpgrade Service::upgrade(const HttpRequest& request) {
  try {
    return dispatch_upgrade(request);
  } catch (...) {
    return WebSocketUpgrade::refuse(failure_response(std::current_exception()));
  }
}

WebSocketUpgrade Service::dispatch_upgrade(const HttpRequest& request) {
  RouteMatch match = router_.match(request.method, request.path);
  // Only a route with a socket handler can be upgraded; an ordinary route at the same address
  // answers 404 here.
  if (!match.route || !match.route->socket) {
    return WebSocketUpgrade::refuse(
        error_response(404, "not_found", "There's no WebSocket at this address."));
  }
  const Route& route = *match.route;
  RequestContext context{request, std::move(match.params), std::nullopt, now_ms()};
  // A browser can't set headers on a WebSocket, so the page signs the address instead.
  auto part = [&](const char* name) { return query_param(request.query, name).value_or(""); };
  SignatureParts parts{part("qb_key"), part("qb_time"), part("qb_nonce"), part("qb_sig")};
  WebSocketUpgrade answer;
  // The signed target is the path alone, because the qb_* signature parts themselves travel in the
  // query.
  if (auto refusal = check_caller(route, context, parts, request.path)) {
    answer = WebSocketUpgrade::refuse(std::move(*refusal));
  } else {
    answer = route.socket(context);
  }
  answer.route = route.method + " " + route.pattern;
  return answer;
}

}  // namespace qb
