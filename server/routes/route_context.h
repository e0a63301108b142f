// What the resource routes share: settings, the store's roles, metrics and the signer of file
// paths.
#pragma once

#include <functional>

#include "config.h"
#include "metrics.h"
#include "router.h"
#include "routes/code_guesses.h"
#include "signed_path.h"
#include "storage/stores.h"

namespace qb {

class AuthorityEnds;
class RoomHub;
class SyncHints;

struct RouteContext {
  const Config& config;
  Stores stores;
  Metrics& metrics;
  PathSigner paths;
  // Wrong link codes and wrong room invite codes.
  CodeGuesses link_guesses{};
  CodeGuesses invite_guesses{};
  // Called when an edit for the service's own AI was queued; empty while the AI is off.
  std::function<void()> ai_queued;
  RoomHub* rooms = nullptr;    // the live rooms; set by the service before routes are added
  SyncHints* hints = nullptr;  // the devices listening for sync hints; likewise
  // Where a route announces authority it took back (a device, a person, a seat in a room), so
  // the sockets relying on it end on every instance; likewise.
  AuthorityEnds* authority = nullptr;
};

// One function per resource file, each adding its routes.
void add_health_routes(Router& router, RouteContext& context);
void add_me_routes(Router& router, RouteContext& context);
void add_dev_routes(Router& router, RouteContext& context);
void add_cartridge_routes(Router& router, RouteContext& context);
void add_cartridge_file_routes(Router& router, RouteContext& context);
void add_block_routes(Router& router, RouteContext& context);
void add_room_routes(Router& router, RouteContext& context);
void add_page_routes(Router& router, RouteContext& context);
void add_web_routes(Router& router, RouteContext& context);
void add_link_routes(Router& router, RouteContext& context);
void add_device_routes(Router& router, RouteContext& context);
void add_store_routes(Router& router, RouteContext& context);
void add_account_routes(Router& router, RouteContext& context);
void add_edit_routes(Router& router, RouteContext& context);
void add_version_routes(Router& router, RouteContext& context);
void add_publish_routes(Router& router, RouteContext& context);
void add_report_routes(Router& router, RouteContext& context);
void add_signal_routes(Router& router, RouteContext& context);
void add_update_routes(Router& router, RouteContext& context);

}  // namespace qb
