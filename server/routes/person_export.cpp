#include "routes/person_export.h"

#include "routes/cartridge_json.h"
#include "util/bounded_json.h"
#include "util/clock.h"

namespace qb {
namespace {

nlohmann::json versions_json(Storage& storage, const std::string& cartridge_id) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& v : storage.versions_of(cartridge_id)) {
    list.push_back({{"version", v.version},
                    {"state", v.state},
                    {"summary", v.summary},
                    {"created_at", format_time(v.created_at)},
                    {"files", storage.version_paths(cartridge_id, v.version)}});
  }
  return list;
}

nlohmann::json report_json(const Report& r) {
  nlohmann::json out = {{"id", r.id},
                        {"cartridge_id", r.cartridge_id},
                        {"reason", r.reason},
                        {"details", r.details},
                        {"created_at", format_time(r.created_at)},
                        {"status", r.status}};
  if (r.room_id) out["room_id"] = *r.room_id;
  return out;
}

}  // namespace

nlohmann::json person_export(Storage& storage, const std::string& person_id, int64_t now_ms) {
  auto person = storage.find_person(person_id);
  if (!person) throw StorageError("device without a person");
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& d : storage.devices_of(person_id)) {
    devices.push_back({{"key", d.key},
                       {"name", d.name},
                       {"role", d.role},
                       {"created_at", format_time(d.created_at)},
                       {"last_seen_at", format_time(d.last_seen_at)}});
  }
  nlohmann::json cartridges = nlohmann::json::array();
  for (const auto& c : storage.cartridges_of(person_id)) {
    nlohmann::json one = cartridge_json(c);
    one["versions"] = versions_json(storage, c.id);
    cartridges.push_back(std::move(one));
  }
  nlohmann::json store = nlohmann::json::object();
  std::optional<std::pair<std::string, std::string>> after;
  for (;;) {
    auto page = storage.store_values_after(person_id, after, 1000, 1 << 20);
    if (page.empty()) break;
    for (const auto& [cart_key, item] : page) store[cart_key][item.key] = parse_stored_json(*item.value);
    after.emplace(page.back().first, page.back().second.key);
  }
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& b : storage.blocks_of(person_id)) {
    blocks.push_back({{"person_id", b.person_id}, {"display_name", b.display_name}});
  }
  nlohmann::json rooms = nlohmann::json::array();
  for (const auto& listing : storage.rooms_of(person_id)) {
    const Room& r = listing.room;
    if (r.owner_id != person_id) continue;
    rooms.push_back({{"id", r.id},
                     {"name", r.name},
                     {"cartridge_id", r.cartridge_id},
                     {"state", r.state},
                     {"members", listing.members},
                     {"created_at", format_time(r.created_at)}});
  }
  nlohmann::json reports = nlohmann::json::array();
  for (const auto& r : storage.reports_by(person_id)) reports.push_back(report_json(r));
  nlohmann::json waitlist = nlohmann::json::array();
  for (const auto& w : storage.waitlist_of(person_id)) {
    nlohmann::json entry = {{"cartridge_id", w.cartridge_id},
                            {"target", w.target},
                            {"app_name", w.app_name},
                            {"joined_at", format_time(w.created_at)},
                            {"updated_at", format_time(w.updated_at)}};
    if (!w.contact.empty()) entry["contact"] = w.contact;
    waitlist.push_back(std::move(entry));
  }
  return {{"exported_at", format_time(now_ms)},
          {"person",
           {{"id", person->id},
            {"display_name", person->display_name},
            {"plan", person->plan},
            {"plan_status", person->plan_status}}},
          {"devices", devices},
          {"cartridges", cartridges},
          {"store", store},
          {"rooms", rooms},
          {"blocks", blocks},
          {"reports", reports},
          {"publish_waitlist", waitlist}};
}

}  // namespace qb
