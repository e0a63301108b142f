// The service above the connection layer: preflights, routing, the checks every route declares
// in the route table (who may call it, its body limit, whether its path may be logged), and
// turning failures into {error, message} answers.
#pragma once

#include <memory>

#include "auth/authenticator.h"
#include "auth/request_proof.h"
#include "cluster/event_bus.h"
#include "config.h"
#include "metrics.h"
#include "net/request_handler.h"
#include "rooms/reminder_scheduler.h"
#include "rooms/room_hub.h"
#include "router.h"
#include "routes/route_context.h"
#include "storage/stores.h"
#include "studio/ai_maker.h"
#include "sync/sync_hints.h"

namespace qb {

class Service : public RequestHandler {
 public:
  // `proof` decides whether a signed request really comes from its key (see request_proof.h).
  Service(const Config& config, const Stores& stores, Metrics& metrics, RequestProof& proof);
  ~Service() override;

  HeadDecision decide_head(const HttpRequest& head) override;
  HttpResponse handle(const HttpRequest& request) override;
  WebSocketUpgrade upgrade(const HttpRequest& request) override;

  // Periodic upkeep: cartridges unopened for about six months leave the cloud, and agent
  // edits nobody finished fail. Run at start and then every hour.
  void housekeeping();

  const Router& router() const { return router_; }

 private:
  HttpResponse dispatch(const HttpRequest& request);
  WebSocketUpgrade dispatch_upgrade(const HttpRequest& request);
  // The refusal when the route's callers don't include this request's sender; else nullopt,
  // with context.caller set for a signed route. `parts` and `target` are what was signed: the
  // x-qb-* headers and the request line's target, or for a socket the address's qb_* query
  // and its path without that query.
  std::optional<HttpResponse> check_caller(const Route& route, RequestContext& context,
                                           const SignatureParts& parts, const std::string& target);

  const Config& config_;
  const Stores stores_;
  // To the other instances on the same PostgreSQL; with SQLite there are none. Stopped first,
  // so it calls into nothing that is gone.
  std::unique_ptr<EventBus> bus_;
  AuthorityEnds authority_;  // before the sockets that listen to it
  RoomHub rooms_;
  SyncHints hints_;
  ReminderScheduler reminders_;
  KnownDevices devices_;  // after authority_, which it listens to
  Authenticator authenticator_;
  RouteContext routes_context_;
  Router router_;
  AiMaker ai_maker_;  // last: its workers stop before the rest goes
};

}  // namespace qb
