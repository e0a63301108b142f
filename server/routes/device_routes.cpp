// Removing one of the person's devices: it stops working at once.
#include "cluster/authority_ends.h"
#include "net/responses.h"
#include "routes/route_context.h"

namespace qb {

void add_device_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  AuthorityEnds& authority = *context.authority;
  router.add("DELETE", "/v1/devices/{key}", Callers::kPersonOnly,
             [&stores, &authority](RequestContext& ctx) {
               const std::string& key = ctx.param("key");
               auto device = stores.persons.find_device(key);
               // Unknown, removed and foreign keys all get the same 404, so the answer can't tell
               // them apart.
               if (!device || device->removed || device->person_id != ctx.device().person_id) {
                 return error_response(404, "not_found", "That device isn't one of yours.");
               }
               // Checked after ownership, so another person's key never reaches this 400.
               if (key == ctx.device().key) {
                 return error_response(400, "cant_remove_this_device",
                                       "Remove this device from another of your devices.");
               }
               stores.persons.remove_device(key, ctx.now_ms);
               // Runs after the store has recorded the removal, so the authority ends the device
               // only once it is already marked removed.
               authority.device_ended(key);
               return json_response(200, {{"ok", true}});
             });
}

}  // namespace qb
