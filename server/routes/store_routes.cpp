// Personal sync: a cartridge's synced keys, per person. Changes go up in batches; devices fetch
// what changed after their cursor, each key once in its latest state, a bounded page at a time.
#include <charconv>

#include "net/responses.h"
#include "routes/route_context.h"
#include "util/bounded_json.h"
#include "util/text_rules.h"

namespace qb {
namespace {

constexpr size_t kMaxChanges = 100;
constexpr size_t kMaxValueBytes = 64 * 1024;
constexpr size_t kMaxKeyBytes = 1024;
constexpr size_t kPageSize = 500;

bool acceptable_cart_key(const std::string& ck) {
  return !ck.empty() && ck.size() <= 200 && count_characters(ck) > 0 && is_single_line(ck);
}

}  // namespace

void add_store_routes(Router& router, RouteContext& context) {
  Storage& storage = context.storage;

  router.add("POST", "/v1/store/{cart}", Callers::kPersonOnly, [&storage](RequestContext& ctx) {
    const std::string& cart = ctx.param("cart");
    if (!acceptable_cart_key(cart)) {
      return error_response(400, "bad_cart_key", "That isn't a cartridge key.");
    }
    auto body = json_object_body(ctx.request);
    if (!body) return bad_json_response();
    auto it = body->find("changes");
    if (it == body->end() || !it->is_array()) {
      return error_response(400, "bad_changes", "Send the changes as an array named changes.");
    }
    if (it->size() > kMaxChanges) {
      return error_response(400, "too_many_changes",
                            "At most 100 changes go in one request; send the rest in another.");
    }
    // Everything is checked before anything is stored: a batch is taken whole or not at all.
    std::vector<StoreChange> changes;
    for (const auto& change : *it) {
      auto key = change.find("key");
      if (!change.is_object() || key == change.end() || !key->is_string() ||
          key->get<std::string>().empty() || key->get<std::string>().size() > kMaxKeyBytes) {
        return error_response(400, "bad_changes", "Each change needs a key: a text of at most 1024 bytes.");
      }
      StoreChange c{key->get<std::string>(), std::nullopt};
      auto removed = change.find("removed");
      if (removed != change.end() && *removed == true) {
        changes.push_back(std::move(c));
        continue;
      }
      auto value = change.find("value");
      if (value == change.end()) {
        return error_response(400, "bad_changes", "Each change needs a value, or removed: true.");
      }
      c.value = value->dump();
      if (c.value->size() > kMaxValueBytes) {
        return error_response(413, "value_too_large",
                              "A stored value may be at most 65536 bytes of JSON (\"" + c.key +
                                  "\" is larger).");
      }
      changes.push_back(std::move(c));
    }
    int64_t cursor = changes.empty() ? 0
                                     : storage.put_store_changes(ctx.device().person_id, cart,
                                                                 changes, ctx.now_ms);
    return json_response(200, {{"ok", true}, {"cursor", cursor}});
  })
      .body_limit(context.config.max_store_bytes);

  router.add("GET", "/v1/store/{cart}", Callers::kPersonOnly, [&storage](RequestContext& ctx) {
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
    // A cursor from before this device joined its person knows nothing of the person's data.
    if (since < ctx.device().sync_floor) since = 0;
    StorePage page = storage.store_page(ctx.device().person_id, cart, since, kPageSize);
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : page.items) {
      if (item.value) {
        items.push_back({{"key", item.key}, {"value", parse_stored_json(*item.value)}});
      } else {
        items.push_back({{"key", item.key}, {"removed", true}});
      }
    }
    return json_response(200, {{"items", items}, {"cursor", page.cursor}, {"more", page.more}});
  });
}

}  // namespace qb
