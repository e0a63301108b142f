// What an AI agent's device may not do: see rooms, add or remove devices, approve links, or
// read and write personal sync data. The service refuses it, whatever a client shows.
#include "net/responses.h"
#include "routes/route_context.h"

namespace qb {

std::optional<HttpResponse> refuse_agent(const RequestContext& ctx) {
  if (!ctx.caller || ctx.caller->role != "agent") return std::nullopt;
  return error_response(403, "agent_not_allowed",
                        "An AI agent can make and change cartridges, but not this.");
}

}  // namespace qb
