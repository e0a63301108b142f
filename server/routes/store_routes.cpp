// Personal sync: a cartridge's synced keys, per person. Changes go up in batches; devices fetch
// what changed after their cursor, each key once in its latest state, a bounded page at a time.
// A device may also listen on a socket for hints that the person's data changed (see
// sync/sync_hints.h), so it fetches at once instead of at its next poll.
#include <charconv>
#include <variant>

#include "net/responses.h"
#include "routes/quota.h"
#include "routes/route_context.h"
#include "routes/store_change.h"
#include "sync/sync_hints.h"
#include "util/text_rules.h"

namespace qb {
namespace {

constexpr size_t kMaxChanges = 100;
// Values and member names in one batch: room for values full of small records (each value
// holds at most --max-value-bytes), while one batch's parsed document stays near 20 MB.
constexpr size_t kMaxBatchNodes = 1 << 18;
constexpr size_t kPageSize = 500;
// Values of a page together; a page holds at least one item, whatever its size.
constexpr size_t kPageBytes = 4 * 1024 * 1024;

bool acceptable_cart_key(const std::string& ck) {
  return !ck.empty() && ck.size() <= 200 && count_characters(ck) > 0 && is_single_line(ck);
}

}  // namespace

void add_store_routes(Router& router, RouteContext& context) {
  Stores& stores = context.stores;
  SyncHints& hints = *context.hints;

  const size_t max_value_bytes = context.config.max_value_bytes;
  router
      .add("POST", "/v1/store/{cart}", Callers::kPersonOnly,
           [&stores, &context, &hints, max_value_bytes](RequestContext& ctx) {
             const std::string& cart = ctx.param("cart");
             if (!acceptable_cart_key(cart)) {
               return error_response(400, "bad_cart_key", "That isn't a cartridge key.");
             }
             auto body = json_object_body(ctx.request);
             if (!body) return bad_json_response(ctx.request);
             auto it = body->find("changes");
             if (it == body->end() || !it->is_array()) {
               return error_response(400, "bad_changes",
                                     "Send the changes as an array named changes.");
             }
             if (it->size() > kMaxChanges) {
               return error_response(
                   400, "too_many_changes",
                   "At most 100 changes go in one request; send the rest in another.");
             }
             // A change that can't be stored is refused alone: the others of its batch still go in,
             // so one oversized value never holds back the rest of a device's data.
             std::vector<StoreChange> changes;
             nlohmann::json refused = nlohmann::json::array();
             for (const auto& change : *it) {
               auto read = read_store_change(change, max_value_bytes);
               if (auto* ok = std::get_if<StoreChange>(&read)) {
                 changes.push_back(std::move(*ok));
                 continue;
               }
               const auto& why = std::get<StoreRefusal>(read);
               nlohmann::json entry = {{"error", why.error}, {"message", why.message}};
               if (change.is_object() && change.contains("key") && change["key"].is_string())
                 entry["key"] = change["key"];
               refused.push_back(std::move(entry));
             }
             // Counted as if every value were new: a batch that only replaces values at the limit
             // is refused too, while removals always go in (then send them alone, as the page
             // does).
             int64_t adding = 0;
             for (const auto& c : changes) {
               adding += static_cast<int64_t>((c.value ? c.value->size() : 0) +
                                              (c.merge ? c.merge->size() : 0));
             }
             if (adding > 0) {
               if (auto full = refuse_more_synced(context, ctx.device().person_id, adding))
                 return *full;
             }
             int64_t cursor = changes.empty()
                                  ? 0
                                  : stores.sync.put_store_changes(ctx.device().person_id, cart,
                                                                  changes, ctx.now_ms);
             // Stored first: a device that fetches on this hint finds the change.
             if (cursor > 0) hints.changed(ctx.device().person_id, cart, ctx.device().key, cursor);
             return json_response(200, {{"ok", true}, {"cursor", cursor}, {"refused", refused}});
           })
      .body_limit(context.config.max_store_bytes)
      .json_nodes(kMaxBatchNodes);

  router.add("GET", "/v1/store/{cart}", Callers::kPersonOnly, [&stores](RequestContext& ctx) {
    const std::string& cart = ctx.param("cart");
    if (!acceptable_cart_key(cart)) {
      return error_response(400, "bad_cart_key", "That isn't a cartridge key.");
    }
    int64_t since = 0;
    if (auto text = query_param(ctx.request.query, "since"); text && !text->empty()) {
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), since);
      if (ec != std::errc() || end != text->data() + text->size() || since < 0) {
        return error_response(400, "bad_cursor", "The cursor must be a number this service gave.");
      }
    }
    // A cursor from before this device joined its person knows nothing of the person's data:
    // the device starts over, and is told so, as on its first sync.
    bool reset = since > 0 && since < ctx.device().sync_floor;
    if (reset) since = 0;
    StorePage page =
        stores.sync.store_page(ctx.device().person_id, cart, since, kPageSize, kPageBytes);
    // Stored values are JSON text this service wrote itself from bodies it parsed within its
    // limits: they go into the answer as they are, never parsed again, so no stored value can
    // make the answer throw or nest deeper than what was accepted.
    std::string body = "{\"items\":[";
    for (const auto& item : page.items) {
      if (body.back() != '[') body += ',';
      body += "{\"key\":" + nlohmann::json(item.key).dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
      if (!item.value) {
        body += ",\"removed\":true}";
        continue;
      }
      body += ",\"value\":" + *item.value;
      if (item.merge) body += ",\"merge\":" + *item.merge;
      body += '}';
    }
    body += "],\"cursor\":" + std::to_string(page.cursor) +
            ",\"more\":" + (page.more ? "true" : "false");
    if (reset) body += ",\"reset\":true";
    body += '}';
    return text_response(200, "application/json", std::move(body));
  });

  router.add_socket("/v1/sync/ws", Callers::kPersonOnly, [&hints](RequestContext& ctx) {
    return WebSocketUpgrade::accept(hints.make_peer(ctx.device()));
  });
}

}  // namespace qb
