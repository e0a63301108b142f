#include "routes/person_export.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "net/responses.h"
#include "routes/cartridge_json.h"
#include "util/bounded_json.h"
#include "util/clock.h"

namespace qb {
namespace {

// As every answer of ours writes JSON (json_response).
std::string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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

// A person's synced values as the members of the export's "store" object, a page at a time:
// {"cart key":{"key":value,...},...}, each value as the stored JSON reads back.
class StoreMembers : public BodySource {
 public:
  StoreMembers(Storage& storage, std::string person_id)
      : storage_(storage), person_id_(std::move(person_id)) {}

  bool done() const { return done_; }
  std::optional<uint64_t> total_length() const override { return std::nullopt; }

  // Closes the store object and the export after the last page.
  std::string next_piece() override {
    if (done_) return "";
    auto page = storage_.store_values_after(person_id_, after_, kPageItems, kBodyPieceBytes);
    std::string out;
    if (page.empty()) {
      done_ = true;
      return group_ ? "}}}" : "}}";
    }
    for (const auto& [cart_key, item] : page) {
      if (group_ != cart_key) {
        out += group_ ? "}," : "";
        out += dumped(cart_key) + ":{";
        group_ = cart_key;
      } else {
        out += ",";
      }
      out += dumped(item.key) + ":" + dumped(parse_stored_json(*item.value));
    }
    after_.emplace(page.back().first, page.back().second.key);
    return out;
  }

 private:
  static constexpr size_t kPageItems = 1000;
  Storage& storage_;
  const std::string person_id_;
  std::optional<std::pair<std::string, std::string>> after_;  // the last key sent
  std::optional<std::string> group_;                           // the cartridge key open now
  bool done_ = false;
};

}  // namespace

HttpResponse person_export_response(Storage& storage, const std::string& person_id, int64_t now_ms) {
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
  const nlohmann::json with_empty_store = {
      {"exported_at", format_time(now_ms)},
      {"person",
       {{"id", person->id},
        {"display_name", person->display_name},
        {"plan", person->plan},
        {"plan_status", person->plan_status}}},
      {"devices", devices},
      {"cartridges", cartridges},
      {"store", nlohmann::json::object()},  // its members follow
      {"rooms", rooms},
      {"blocks", blocks},
      {"reports", reports},
      {"publish_waitlist", waitlist}};
  // "store" sorts last of the keys, so the export is this up to the store's opening brace, then
  // the store's members and the closing braces.
  std::string head = dumped(with_empty_store);
  head.resize(head.size() - 2);
  auto members = std::make_shared<StoreMembers>(storage, person_id);
  HttpResponse r = text_response(200, "application/json", std::move(head));
  while (!members->done() && r.body.size() < kBodyPieceBytes) r.body += members->next_piece();
  if (!members->done()) r.more_body = std::move(members);
  return r;
}

}  // namespace qb
