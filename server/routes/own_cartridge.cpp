/*
 * Resolves the path's {id} to a cartridge owned by the calling device's person. A malformed id, an
 * unknown id and another person's cartridge all give nothing. Also builds the 404 and 410 refusals
 * that routes send.
 */
#include "routes/own_cartridge.h"

#include "net/responses.h"
#include "util/ids.h"

namespace qb {

std::optional<Cartridge> own_cartridge(CartridgeStore& cartridges, RequestContext& ctx) {
  const std::string& id = ctx.param("id");
  if (!looks_like_id(id, "c_")) return std::nullopt;
  auto c = cartridges.find_cartridge(id);
  if (!c || c->person_id != ctx.device().person_id) return std::nullopt;
  return c;
}

HttpResponse not_on_shelf() {
  return error_response(404, "not_found", "That cartridge isn't on your shelf.");
}

HttpResponse taken_down(const Cartridge& c) {
  return error_response(410, "taken_down",
                        c.name + " was removed after a report and can't be opened or copied.");
}

}  // namespace qb
