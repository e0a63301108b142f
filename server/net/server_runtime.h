// Runs the network side: binds, announces the address, serves until SIGTERM or SIGINT.
#pragma once

#include <functional>

#include "metrics.h"
#include "net/net_limits.h"
#include "net/request_handler.h"

namespace qb {

// Returns the process's exit code. A bind failure prints one line on stderr and returns 1.
// Once accepting, prints exactly "listening on http://HOST:PORT" on stdout.
// Requests, WebSocket handshakes and frames are answered on storage workers (see
// net/storage_workers.h), never on the network threads; so is `every_hour`, once an hour while
// serving. Returns once no handler runs any more.
int serve(const NetLimits& limits, RequestHandler& handler, Metrics& metrics,
          std::function<void()> every_hour = {});

}  // namespace qb
