// Live rooms: make, list, invite, join, let people in, settings, leave, snapshot, and the
// room's WebSocket, which the hub serves. Only a person's own devices reach them: an AI agent
// never sees rooms.
#include "cluster/authority_ends.h"
#include "link_codes.h"
#include "net/responses.h"
#include "rooms/room_hub.h"
#include "routes/cartridge_json.h"
#include "routes/route_context.h"
#include "sync/sync_hints.h"
#include "util/clock.h"
#include "util/ids.h"

namespace qb {
namespace {

// 7 × 24 × 3600 × 1000 = 604,800,000 ms, added to the current time to give an invite's expires_at.
constexpr int64_t kInviteLifetimeMs = 7LL * 24 * 3600 * 1000;
// Unexpired codes a room keeps; making one more lets the oldest go.
constexpr size_t kMaxLiveInvites = 20;
// The cap counts only rooms whose owner_id is the caller, so rooms the person only joined never
// count toward it.
constexpr size_t kMaxOwnedRooms = 50;

// A room as its list shows it; `cartridge` is the room's cartridge, when there is one, for its
// icon.
nlohmann::json room_json(const RoomListing& l, const std::optional<Cartridge>& cartridge) {
  const Room& r = l.room;
  nlohmann::json j = {
      {"id", r.id},
      {"name", r.name},
      {"state", to_text(r.state)},
      {"my_status", to_text(l.my_status)},
      {"members", l.members},
      {"pending", l.pending},
      {"owner", r.owner_id},
      {"cartridge_id", r.cartridge_id},
      {"approve_members", r.approve_members},
      {"delete_after", r.delete_after ? nlohmann::json(format_time(*r.delete_after)) : nullptr},
      {"created_at", format_time(r.created_at)}};
  // icon_url is set only when a cartridge was found and icon_url gives a non-empty text; otherwise
  // the key is absent rather than empty.
  if (auto url = cartridge ? icon_url(*cartridge) : ""; !url.empty()) j["icon_url"] = url;
  return j;
}

// Every refusal that could reveal whether a room exists uses this, so a non-member can't tell a
// missing room from one they aren't in.
HttpResponse no_room() {
  return error_response(404, "no_such_room", "That room doesn't exist, or you're not in it.");
}

// The path's room when the caller is a member of it or, with `owner_only`, owns it.
// Anyone else gets the same answer as for a room that doesn't exist.
std::optional<Room> my_room(RoomStore& rooms, RequestContext& ctx, bool owner_only) {
  const std::string& id = ctx.param("id");
  if (!looks_like_id(id, "r_")) return std::nullopt;
  auto room = rooms.find_room(id);
  if (!room) return std::nullopt;
  const std::string& me = ctx.device().person_id;
  // With owner_only, membership status is never consulted: the owner passes on ownership alone,
  // and a member who isn't the owner fails.
  if (owner_only) return room->owner_id == me ? room : std::nullopt;
  // Pending people fail here too, so someone waiting for approval can't make invites, read
  // snapshots or open the socket.
  if (rooms.room_status(id, me) != MemberStatus::kMember) return std::nullopt;
  return room;
}

HttpResponse paused(const Room& room) {
  return error_response(
      409, "room_paused",
      room.name + " is paused: its owner's plan ended. You can still take a copy.");
}

}  // namespace

// Handlers capture stores and the context by reference, so both must outlive the router; rc.rooms,
// rc.hints and rc.authority are dereferenced without checks.
void add_room_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  RouteContext& rc = context;

  router.add("GET", "/v1/rooms", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& l : stores.rooms.rooms_of(ctx.device().person_id)) {
      list.push_back(room_json(l, stores.cartridges.find_cartridge(l.room.cartridge_id)));
    }
    return json_response(200, {{"rooms", list}});
  });

  // Checks run in this order: body, plan, cartridge ownership, uploaded version, then the
  // owned-room cap. The first failure answers.
  router.add("POST", "/v1/rooms", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response(ctx.request);
    const std::string& me = ctx.device().person_id;
    auto person = stores.persons.find_person(me);
    // The plan is checked only when a room is made; later plan changes reach existing rooms
    // through apply_plan_to_rooms.
    if (!person || !plan_allows_rooms(person->plan, person->plan_status)) {
      return error_response(402, "plan_needed", "Live rooms need the Live plan.");
    }
    // A missing cartridge_id becomes empty, which fails looks_like_id and gets the same 404 as a
    // cartridge someone else owns.
    std::string cartridge_id = body->value("cartridge_id", "");
    auto cart = looks_like_id(cartridge_id, "c_") ? stores.cartridges.find_cartridge(cartridge_id)
                                                  : std::nullopt;
    if (!cart || cart->person_id != me) {
      return error_response(404, "not_found", "That cartridge isn't on your shelf.");
    }
    if (cart->version == 0) {
      return error_response(409, "no_version", "Nothing has been uploaded for this cartridge yet.");
    }
    size_t owned = 0;
    // For example, a person owning 50 rooms and a member of 10 more counts 50 and is refused;
    // owning 49 passes and can make the 50th.
    for (const auto& l : stores.rooms.rooms_of(me)) owned += l.room.owner_id == me ? 1 : 0;
    if (owned >= kMaxOwnedRooms) {
      return error_response(409, "too_many_rooms",
                            "You have " + std::to_string(kMaxOwnedRooms) +
                                " rooms already. Close one before making another.");
    }
    Room room;
    room.id = random_id("r_");
    room.cartridge_id = cart->id;
    room.owner_id = me;
    room.name = cart->name;
    room.created_at = ctx.now_ms;
    stores.rooms.create_room(room);
    // The answer is built from the in-memory room with a fixed listing: the creator as member, 1
    // member and 0 pending. The store is not read back.
    return json_response(201, room_json({room, MemberStatus::kMember, 1, 0}, cart));
  });

  router.add("POST", "/v1/rooms/join", Callers::kPersonOnly, [&stores, &rc](RequestContext& ctx) {
    const std::string& device = ctx.device().key;
    // The per-device guess limiter is consulted before the body is parsed, so a device already
    // refused spends no store lookups.
    if (auto refused = rc.invite_guesses.refuse_device(device, ctx.now_ms)) return *refused;
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response(ctx.request);
    std::optional<std::string> code;
    if (auto it = body->find("code"); it != body->end() && it->is_string()) {
      code = normalize_link_code(it->get<std::string>());
    }
    // find_room_invite takes the current time. An invite whose room no longer exists is treated
    // exactly like a wrong code.
    auto invite = code ? stores.rooms.find_room_invite(*code, ctx.now_ms) : std::nullopt;
    auto room = invite ? stores.rooms.find_room(invite->room_id) : std::nullopt;
    if (!room) {
      // Only failed lookups are charged to the device and remote address; a found invite, even to
      // a paused or full room, records no wrong guess.
      if (auto refused =
              rc.invite_guesses.wrong_code(device, ctx.request.remote_address, ctx.now_ms)) {
        return *refused;
      }
      return error_response(
          404, "invite_not_found",
          "That invite doesn't work: it may be mistyped or expired. Ask for a new one.");
    }
    // Paused rooms are refused before the block and capacity checks, with the same answer the
    // invite route gives.
    if (room->state != RoomState::kLive) return paused(*room);
    const std::string& me = ctx.device().person_id;
    // Rooms of a blocked owner are hidden from the person: joining one silently would lead nowhere.
    for (const auto& b : stores.blocks.blocks_of(me)) {
      if (b.person_id == room->owner_id) {
        return error_response(409, "owner_blocked",
                              "You blocked the owner of " + room->name +
                                  ". To join, unblock them in Me, under Blocked, then use the "
                                  "invite again.");
      }
    }
    // Everyone in a room costs each notification a look at their blocks: the room is bounded.
    size_t max = rc.config.rooms.max_members;
    // Someone already in the room or waiting skips the capacity check, so reusing an invite never
    // fails as full.
    std::optional<MemberStatus> before = stores.rooms.room_status(room->id, me);
    // For example, with max_members 10, 8 members and 2 pending, a newcomer is refused, since 8 +
    // 2 >= 10.
    if (!before &&
        stores.rooms.room_members(room->id).size() + stores.rooms.room_pending(room->id).size() >=
            max) {
      return error_response(409, "room_full",
                            room->name + " is full: at most " + std::to_string(max) +
                                " people, counting those waiting to be let in.");
    }
    // The owner always joins as a member, even with approval on; others wait when approve_members
    // is set.
    MemberStatus status = room->approve_members && room->owner_id != me ? MemberStatus::kPending
                                                                        : MemberStatus::kMember;
    // join_room's returned status replaces the requested one, so the answer and the notice below
    // follow what the store kept.
    status = stores.rooms.join_room(room->id, me, status, ctx.now_ms);
    // The owner is told of a waiter only when that person had no status before; a repeat join
    // sends no notice.
    if (status == MemberStatus::kPending && !before) {
      auto person = stores.persons.find_person(me);
      rc.rooms->waiting_changed(room->id, room->owner_id, person ? person->display_name : "");
    }
    return json_response(200,
                         {{"status", to_text(status)}, {"name", room->name}, {"room", room->id}});
  });

  // Any member, not just the owner, can make invites; each lives seven days from now.
  router.add("POST", "/v1/rooms/{id}/invites", Callers::kPersonOnly,
             [&stores](RequestContext& ctx) {
               auto room = my_room(stores.rooms, ctx, false);
               if (!room) return no_room();
               if (room->state != RoomState::kLive) return paused(*room);
               RoomInvite invite{make_link_code(), room->id, ctx.now_ms + kInviteLifetimeMs};
               // now_ms is passed so the store can judge which codes are still unexpired when it
               // applies kMaxLiveInvites.
               stores.rooms.add_room_invite(invite, ctx.now_ms, kMaxLiveInvites);
               return json_response(
                   201, {{"code", invite.code}, {"expires_at", format_time(invite.expires_at)}});
             });

  router.add("GET", "/v1/rooms/{id}/pending", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    auto room = my_room(stores.rooms, ctx, true);
    if (!room) return no_room();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : stores.rooms.room_pending(room->id)) {
      list.push_back({{"person_id", p.person_id},
                      {"display_name", p.display_name},
                      {"joined_at", format_time(p.joined_at)}});
    }
    return json_response(200, {{"pending", list}});
  });

  // Two routes share one lambda body. approve is captured by value, so each route keeps its own
  // decision after the loop moves on.
  for (const char* decision : {"approve", "deny"}) {
    bool approve = std::string(decision) == "approve";
    router.add("POST", std::string("/v1/rooms/{id}/members/{person}/") + decision,
               Callers::kPersonOnly, [&stores, &rc, approve](RequestContext& ctx) {
                 auto room = my_room(stores.rooms, ctx, true);
                 if (!room) return no_room();
                 const std::string& person = ctx.param("person");
                 // A false result from decide_member becomes 404 not_waiting.
                 if (!stores.rooms.decide_member(room->id, person, approve)) {
                   return error_response(404, "not_waiting",
                                         "That person isn't waiting to be let in.");
                 }
                 rc.rooms->waiting_changed(room->id, room->owner_id);
                 // Their pages learn at once that their rooms changed ("You're in").
                 rc.hints->rooms_changed(person);
                 return json_response(200, {{"ok", true}});
               });
  }

  router.add(
      "POST", "/v1/rooms/{id}/settings", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
        auto room = my_room(stores.rooms, ctx, true);
        if (!room) return no_room();
        auto body = json_object_body(ctx.request);
        if (!body) return bad_json_response(ctx.request);
        auto it = body->find("approve_members");
        if (it == body->end() || !it->is_boolean()) {
          return error_response(400, "bad_settings", "Send approve_members as true or false.");
        }
        stores.rooms.set_room_approval(room->id, it->get<bool>());
        return json_response(200, {{"ok", true}, {"approve_members", it->get<bool>()}});
      });

  router.add("POST", "/v1/rooms/{id}/leave", Callers::kPersonOnly,
             [&stores, &rc](RequestContext& ctx) {
               const std::string& id = ctx.param("id");
               // Leave skips my_room so that pending people can leave too: any status counts. A
               // malformed id, a missing room or no status all give no_room.
               auto room = looks_like_id(id, "r_") ? stores.rooms.find_room(id) : std::nullopt;
               const std::string& me = ctx.device().person_id;
               auto status = room ? stores.rooms.room_status(id, me) : std::nullopt;
               if (!status) return no_room();
               // This is checked only after the caller is known to hold a status, so a stranger
               // naming someone else's room still gets no_room.
               if (room->owner_id == me) {
                 return error_response(409, "owner_cant_leave",
                                       "You own this room, so you can't leave it.");
               }
               stores.rooms.leave_room(id, me);
               // The seat leaves the store first; member_ended then ends the sockets relying on it
               // on every instance.
               rc.authority->member_ended(id, me);
               if (status == MemberStatus::kPending) rc.rooms->waiting_changed(id, room->owner_id);
               return json_response(200, {{"ok", true}});
             });

  router.add("GET", "/v1/rooms/{id}/snapshot", Callers::kPersonOnly,
             [&stores](RequestContext& ctx) {
               auto room = my_room(stores.rooms, ctx, false);
               if (!room) return no_room();
               nlohmann::json items = nlohmann::json::object();
               for (const auto& item : stores.rooms.room_items(room->id)) {
                 // Each stored value is parsed back into JSON, so the snapshot nests it as a value
                 // rather than as quoted text.
                 items[item.key] = nlohmann::json::parse(*item.value);
               }
               return json_response(200, {{"id", room->id},
                                          {"name", room->name},
                                          {"cartridge_id", room->cartridge_id},
                                          {"taken_at", format_time(ctx.now_ms)},
                                          {"items", items}});
             });

  // Access is the same as for the snapshot: members only. Pending or unknown callers get the
  // no_room answer, refused before any upgrade.
  router.add_socket("/v1/rooms/{id}/ws", Callers::kPersonOnly, [&stores, &rc](RequestContext& ctx) {
    auto room = my_room(stores.rooms, ctx, false);
    if (!room) return WebSocketUpgrade::refuse(no_room());
    // A paused room still accepts the socket, only to close it with 4001 at once: that is
    // how the page learns to stop reconnecting.
    return WebSocketUpgrade::accept(rc.rooms->make_peer(room->id, ctx.device()));
  });
}

}  // namespace qb
