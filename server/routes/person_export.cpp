/*
 * Builds a person's data export as one JSON object with sorted keys. The small collections go into
 * one JSON value that is dumped whole with its last two closing braces cut off, and ExportTail
 * then appends the synced store and the room writes a page at a time. person_export_response fills
 * the first body piece itself and hands any unfinished ExportTail to the response as more_body,
 * whose next_piece is then called until done.
 */
#include "routes/person_export.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "net/responses.h"
#include "rooms/room_frames.h"
#include "routes/cartridge_json.h"
#include "util/bounded_json.h"
#include "util/clock.h"

namespace qb {
namespace {

// As every answer of ours writes JSON (json_response).
std::string dumped(const nlohmann::json& value) {
  // Compact output, with invalid UTF-8 replaced instead of throwing, so one bad stored string
  // can't stop the export partway.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json versions_json(CartridgeStore& cartridges, const std::string& cartridge_id) {
  nlohmann::json list = nlohmann::json::array();
  // Each version lists its file paths, which costs one store call per version.
  for (const auto& v : cartridges.versions_of(cartridge_id)) {
    list.push_back({{"version", v.version},
                    {"state", to_text(v.state)},
                    {"summary", v.summary},
                    {"created_at", format_time(v.created_at)},
                    {"files", cartridges.version_paths(cartridge_id, v.version)}});
  }
  return list;
}

nlohmann::json report_json(const Report& r) {
  nlohmann::json out = {{"id", r.id},
                        {"cartridge_id", r.cartridge_id},
                        {"reason", r.reason},
                        {"details", r.details},
                        {"created_at", format_time(r.created_at)},
                        {"status", to_text(r.status)}};
  // room_id appears only on reports that carry one.
  if (r.room_id) out["room_id"] = *r.room_id;
  return out;
}

// The export's two large parts, which end it, each read a page at a time: the person's synced
// values as the members of its "store" object ({"cart key":{"key":value,...},...}, each value as
// the stored JSON reads back), then "written_in_rooms", the room keys they last wrote, in their
// own rooms or others'. Both keys sort after all the others, so the export's keys stay sorted.
class ExportTail : public BodySource {
 public:
  ExportTail(SyncStore& sync, RoomStore& rooms, std::string person_id)
      : sync_(sync), rooms_(rooms), person_id_(std::move(person_id)) {}

  bool done() const { return part_ == Part::kDone; }
  // No length is known ahead, since pages are read while the body is being sent.
  std::optional<uint64_t> total_length() const override { return std::nullopt; }

  std::string next_piece() override {
    switch (part_) {
      case Part::kStore:
        return store_piece();
      case Part::kRoomItems:
        return room_items_piece();
      case Part::kDone:
        break;
    }
    // After kDone every call returns an empty piece.
    return "";
  }

 private:
  enum class Part { kStore, kRoomItems, kDone };
  // A page holds at most this many items, and the store call is also given kBodyPieceBytes as a
  // byte bound.
  static constexpr size_t kPageItems = 1000;

  std::string store_piece() {
    auto page = sync_.store_values_after(person_id_, store_after_, kPageItems, kBodyPieceBytes);
    // An empty page ends the store: close the open cartridge object (if any) and the store object,
    // then open written_in_rooms. With no synced values at all this writes a single "}", which
    // closes the "store":{ left at the end of the head.
    if (page.empty()) {
      part_ = Part::kRoomItems;
      return std::string(group_ ? "}}" : "}") + ",\"written_in_rooms\":[";
    }
    std::string out;
    for (const auto& [cart_key, item] : page) {
      // This relies on page items arriving grouped by cartridge key: a new key closes the previous
      // cartridge object (none before the first) and opens the next. group_ outlives the page, so
      // a cartridge split across two pages continues without being reopened.
      if (group_ != cart_key) {
        out += group_ ? "}," : "";
        out += dumped(cart_key) + ":{";
        group_ = cart_key;
      } else {
        // Inside an open cartridge object, each item after the first needs a comma, including the
        // first item of a later page.
        out += ",";
      }
      // Stored values are parsed and dumped again, so they come out compact like the rest of the
      // export.
      out += dumped(item.key) + ":" + dumped(parse_stored_json(*item.value));
    }
    // The last (cartridge key, item key) pair becomes the cursor for the next page.
    store_after_.emplace(page.back().first, page.back().second.key);
    return out;
  }

  // A room value was checked as JSON before it was stored and goes out as it is, not parsed
  // again (as in a room's hello).
  std::string room_items_piece() {
    auto page = rooms_.room_items_by(person_id_, room_after_, kPageItems, kBodyPieceBytes);
    if (page.empty()) {
      part_ = Part::kDone;
      return "]}";
    }
    std::string out;
    for (const auto& [room_id, item] : page) {
      // A comma goes before each item except the very first one: room_after_ is empty only before
      // the first page, and out is empty only at the start of a page.
      out += room_after_ || !out.empty() ? "," : "";
      // Keys are written by hand in sorted order (at, key, room_id, v, value) to match the rest of
      // the export; a missing value is written as null.
      out += "{\"at\":" + dumped(format_time(item.at)) + ",\"key\":" + dumped(item.key) +
             ",\"room_id\":" + dumped(room_id) + ",\"v\":" + std::to_string(item.v) +
             ",\"value\":" + item.value.value_or("null") + "}";
    }
    // The cursor for the next page is the room id and item key of the last item.
    room_after_.emplace(page.back().first, page.back().second.key);
    return out;
  }

  SyncStore& sync_;
  RoomStore& rooms_;
  const std::string person_id_;
  Part part_ = Part::kStore;
  std::optional<std::pair<std::string, std::string>> store_after_;  // the last key sent
  std::optional<std::string> group_;                                // the cartridge key open now
  std::optional<std::pair<std::string, std::string>> room_after_;   // the last room item sent
};

}  // namespace

HttpResponse person_export_response(const Stores& stores, const std::string& person_id,
                                    int64_t now_ms) {
  auto person = stores.persons.find_person(person_id);
  if (!person) throw StorageError("device without a person");
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& d : stores.persons.devices_of(person_id)) {
    devices.push_back({{"key", d.key},
                       {"name", d.name},
                       {"role", to_text(d.role)},
                       {"created_at", format_time(d.created_at)},
                       {"last_seen_at", format_time(d.last_seen_at)}});
  }
  nlohmann::json cartridges = nlohmann::json::array();
  for (const auto& c : stores.cartridges.cartridges_of(person_id)) {
    nlohmann::json one = cartridge_json(c);
    one["versions"] = versions_json(stores.cartridges, c.id);
    cartridges.push_back(std::move(one));
  }
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& b : stores.blocks.blocks_of(person_id)) {
    blocks.push_back({{"person_id", b.person_id}, {"display_name", b.display_name}});
  }
  nlohmann::json edits = nlohmann::json::array();
  for (const auto& e : stores.edits.edits_by(person_id)) {
    nlohmann::json one = edit_json(e);
    one["cartridge_id"] = e.cartridge_id;
    edits.push_back(std::move(one));
  }
  // The rooms the person owns, is in, or is waiting to be let into, whoever they blocked.
  nlohmann::json rooms = nlohmann::json::array();
  for (const auto& listing : stores.rooms.every_room_of(person_id)) {
    const Room& r = listing.room;
    // owner is true only when this person's id is the room's owner id.
    rooms.push_back({{"id", r.id},
                     {"name", r.name},
                     {"cartridge_id", r.cartridge_id},
                     {"owner", r.owner_id == person_id},
                     {"my_status", to_text(listing.my_status)},
                     {"state", to_text(r.state)},
                     {"members", listing.members},
                     {"created_at", format_time(r.created_at)}});
  }
  nlohmann::json reminders = nlohmann::json::array();
  for (const auto& m : stores.rooms.room_reminders_by(person_id)) {
    nlohmann::json one = reminder_json(m);
    one["room_id"] = m.room_id;
    reminders.push_back(std::move(one));
  }
  nlohmann::json notices = nlohmann::json::array();
  for (const auto& n : stores.rooms.room_notices_for(person_id)) {
    nlohmann::json one = {{"room_id", n.room_id},
                          {"from", n.from},
                          {"title", n.title},
                          {"body", n.body},
                          {"kept_at", format_time(n.created_at)},
                          {"expires_at", format_time(n.expires_at)}};
    // reminder is added only when the notice has a non-empty reminder_id.
    if (!n.reminder_id.empty()) one["reminder"] = n.reminder_id;
    notices.push_back(std::move(one));
  }
  nlohmann::json reports = nlohmann::json::array();
  for (const auto& r : stores.reports.reports_by(person_id)) reports.push_back(report_json(r));
  nlohmann::json waitlist = nlohmann::json::array();
  for (const auto& w : stores.reports.waitlist_of(person_id)) {
    nlohmann::json entry = {{"cartridge_id", w.cartridge_id},
                            {"target", w.target},
                            {"app_name", w.app_name},
                            {"joined_at", format_time(w.created_at)},
                            {"updated_at", format_time(w.updated_at)}};
    // An empty contact is left out, not sent as an empty string.
    if (!w.contact.empty()) entry["contact"] = w.contact;
    waitlist.push_back(std::move(entry));
  }
  // "store" is an empty object here, so the dump ends in {}} and the cut below leaves exactly the
  // store's opening brace.
  const nlohmann::json with_empty_store = {
      {"exported_at", format_time(now_ms)},
      {"person",
       {{"id", person->id},
        {"display_name", person->display_name},
        {"plan", to_text(person->plan)},
        {"plan_status", to_text(person->plan_status)}}},
      {"devices", devices},
      {"cartridges", cartridges},
      {"store", nlohmann::json::object()},  // its members follow
      {"edits", edits},
      {"rooms", rooms},
      {"room_reminders", reminders},
      {"room_notices", notices},
      {"blocks", blocks},
      {"reports", reports},
      {"publish_waitlist", waitlist}};
  // "store" sorts last of these keys, so the export is this up to the store's opening brace,
  // then the store's members and "written_in_rooms" after it.
  std::string head = dumped(with_empty_store);
  // Drops the final "}}", which are the store's and the export's closing braces; ExportTail writes
  // both later. A key added above that sorts after "store" would land inside the store and break
  // this.
  head.resize(head.size() - 2);
  // Shared ownership lets the response keep the tail alive after this function returns.
  auto tail = std::make_shared<ExportTail>(stores.sync, stores.rooms, person_id);
  HttpResponse r = text_response(200, "application/json", std::move(head));
  while (!tail->done() && r.body.size() < kBodyPieceBytes) r.body += tail->next_piece();
  // Pages read above went into the first piece, so a store failure there throws before anything is
  // sent. Only a tail that isn't done is attached.
  if (!tail->done()) r.more_body = std::move(tail);
  return r;
}

}  // namespace qb
