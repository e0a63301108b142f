// The people a person has blocked. Blocking a room's owner takes the person out of that room's
// live traffic: their connections to it end, and it leaves their shelf.
#include "cluster/authority_ends.h"
#include "net/responses.h"
#include "routes/route_context.h"
#include "util/ids.h"

namespace qb {

void add_block_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;

  router.add("GET", "/v1/blocks", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& b : stores.blocks.blocks_of(ctx.device().person_id)) {
      list.push_back({{"person_id", b.person_id}, {"display_name", b.display_name}});
    }
    return json_response(200, {{"blocks", list}});
  });

  router.add("POST", "/v1/blocks", Callers::kPersonOnly, [&stores, &context](RequestContext& ctx) {
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response(ctx.request);
    std::string id = body->value("person_id", "");
    // Only a string shaped like a person id with the "p_" prefix is accepted. A missing field
    // falls back to "", which is refused here.
    if (!looks_like_id(id, "p_")) {
      return error_response(400, "bad_person", "Send the person to block as person_id.");
    }
    if (id == ctx.device().person_id) {
      return error_response(400, "cant_block_self", "You can't block yourself.");
    }
    // The self-check and the existence check come before anything is stored, so an unknown id
    // leaves no block behind.
    if (!stores.persons.find_person(id)) {
      return error_response(404, "no_such_person", "There's no such person.");
    }
    const std::string& me = ctx.device().person_id;
    // The rooms the caller is in whose owner is the blocked person are gathered before the block
    // is stored. For each one, member_ended is then called for the caller.
    std::vector<std::string> their_rooms;
    for (const auto& l : stores.rooms.rooms_of(me)) {
      if (l.room.owner_id == id) their_rooms.push_back(l.room.id);
    }
    stores.blocks.add_block(me, id, ctx.now_ms);
    for (const auto& room : their_rooms) context.authority->member_ended(room, me);
    return json_response(200, {{"ok", true}});
  });

  router.add("DELETE", "/v1/blocks/{person}", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    // The path parameter is passed as decoded, without an id check, to remove_block.
    stores.blocks.remove_block(ctx.device().person_id, ctx.param("person"));
    return json_response(200, {{"ok", true}});
  });
}

}  // namespace qb
