// A person's own data: everything the service keeps about them as one download, and erasing
// all of it.
#include "cluster/authority_ends.h"
#include "net/responses.h"
#include "routes/person_export.h"
#include "routes/route_context.h"

namespace qb {

void add_account_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;

  router.add("GET", "/v1/me/export", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    return person_export_response(stores, ctx.device().person_id, ctx.now_ms);
  });

  router.add("POST", "/v1/me/delete", Callers::kPersonOnly,
             [&stores, &context](RequestContext& ctx) {
               auto body = json_object_body(ctx.request);
               if (!body) return bad_json_response(ctx.request);
               auto confirm = body->find("confirm");
               // Only the exact string "DELETE" passes; a missing key or a value of any other type
               // or text is refused with 400.
               if (confirm == body->end() || *confirm != "DELETE") {
                 return error_response(400, "confirm_needed",
                                       "To delete everything, confirm with the word DELETE.");
               }
               // The stored data is erased first. The authority is then told that the person has
               // ended, using the same person id from the caller's device.
               stores.persons.delete_person(ctx.device().person_id);
               context.authority->person_ended(ctx.device().person_id);
               return json_response(200, {{"ok", true}});
             });
}

}  // namespace qb
