/*
 * Merges a stored and an incoming version of a synced collection. It parses both texts, names each
 * record with record_names and reads both stamps texts into live and gone maps. It then chooses
 * one copy of each incoming record by stamp and drops any that a late enough deletion covers.
 * Records only the stored version has are slotted in after their stored predecessor, and the
 * result is written as new value and stamps texts.
 */
#include "storage/record_merge.h"

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/record_names.h"
#include "util/bounded_json.h"

namespace qb {
namespace {

using json = nlohmann::json;

// A record with its name; `record` points into a parsed value and stays valid only while that
// value lives, as the parsed texts do inside merge_records.
struct Entry {
  std::string id;
  const json* record;
};

struct Stamps {
  std::map<std::string, int64_t> live;
  std::map<std::string, int64_t> gone;
};

// A collection's records in order with the names the devices give them; nullopt for any other
// value.
std::optional<std::vector<Entry>> entries_of(const json& value) {
  auto names = record_names(value);
  if (!names) return std::nullopt;
  std::vector<Entry> out;
  // The names come in the order that iterating `value` yields its records, so the i-th name
  // belongs to the i-th record.
  size_t i = 0;
  for (const auto& record : value) out.push_back({std::move((*names)[i++]), &record});
  return out;
}

Stamps stamps_of(const std::optional<std::string>& text) {
  Stamps s;
  // Absent text, unparsable text or a non-object all give empty maps, so every record counts as
  // stamped at 0; a stamp that isn't an integer is skipped.
  if (!text) return s;
  auto parsed = parse_bounded_json(*text);
  if (!parsed || !parsed->is_object()) return s;
  const json& j = *parsed;
  for (auto [part, into] : {std::pair{"live", &s.live}, std::pair{"gone", &s.gone}}) {
    auto it = j.find(part);
    if (it == j.end() || !it->is_object()) continue;
    for (const auto& [id, at] : it->items()) {
      if (at.is_number_integer()) (*into)[id] = at.get<int64_t>();
    }
  }
  return s;
}

// Only live stamps count here; a record without one is at 0.
int64_t stamp(const Stamps& s, const std::string& id) {
  auto it = s.live.find(id);
  return it == s.live.end() ? 0 : it->second;
}

}  // namespace

std::optional<StampedValue> merge_records(const StampedValue& stored, const StampedValue& incoming,
                                          int64_t now_ms) {
  // Both were read within the nesting bound once; a value that no longer is isn't merged.
  auto theirs_value = parse_bounded_json(stored.value);
  auto mine_value = parse_bounded_json(incoming.value);
  if (!theirs_value || !mine_value) return std::nullopt;
  auto theirs = entries_of(*theirs_value);
  auto mine = entries_of(*mine_value);
  if (!theirs || !mine) return std::nullopt;
  Stamps ts = stamps_of(stored.merge);
  Stamps ms = stamps_of(incoming.merge);

  std::map<std::string, int64_t> gone;
  for (const auto* g : {&ms.gone, &ts.gone}) {
    for (const auto& [id, at] : *g) {
      // The two sides' deletions are joined, keeping the later time per name; one older than
      // kGoneKeptMs before now_ms is dropped, so it no longer removes the record it named.
      if (at < now_ms - kGoneKeptMs) continue;
      auto [it, fresh] = gone.emplace(id, at);
      if (!fresh && it->second < at) it->second = at;
    }
  }
  std::map<std::string, const json*> theirs_by_id;
  for (const auto& e : *theirs) theirs_by_id.emplace(e.id, e.record);

  std::map<std::string, int64_t> live;
  std::map<std::string, const json*> picked;
  for (const auto& e : *mine) {
    int64_t at = stamp(ms, e.id);
    const json* chosen = e.record;
    // Example: incoming stamp 5 and stored stamp 5 keep the stored record at 5; stored stamp 4
    // keeps the incoming record at 5.
    if (auto t = theirs_by_id.find(e.id); t != theirs_by_id.end() && stamp(ts, e.id) >= at) {
      at = stamp(ts, e.id);
      chosen = t->second;
    }
    // A deletion at or after the chosen stamp drops the record; a later change revives it and
    // erases the deletion, so it is not written out as gone.
    if (auto g = gone.find(e.id); g != gone.end()) {
      if (g->second >= at) continue;
      gone.erase(g);
    }
    live[e.id] = at;
    picked[e.id] = chosen;
  }
  // Records only the stored version has follow the record they follow there.
  std::map<std::string, std::vector<Entry>> following;  // "" leads
  std::string anchor;
  // anchor is the last stored record that also survives from the incoming version. Example: stored
  // [a, x, b] and incoming [b, a] put x after a, so the output is b, a, x.
  for (const auto& e : *theirs) {
    if (picked.count(e.id)) {
      anchor = e.id;
      continue;
    }
    // A stored-only record keeps its stored stamp and goes through the same deletion check.
    int64_t at = stamp(ts, e.id);
    if (auto g = gone.find(e.id); g != gone.end()) {
      if (g->second >= at) continue;
      gone.erase(g);
    }
    live[e.id] = at;
    following[anchor].push_back(e);
  }
  std::vector<std::pair<std::string, const json*>> out;
  auto append_following = [&](const std::string& id) {
    if (auto f = following.find(id); f != following.end()) {
      for (const auto& e : f->second) out.emplace_back(e.id, e.record);
    }
  };
  // Stored-only records that came before any shared record lead the output.
  append_following("");
  for (const auto& e : *mine) {
    auto p = picked.find(e.id);
    if (p == picked.end()) continue;
    out.emplace_back(e.id, p->second);
    append_following(e.id);
  }

  // The result takes the incoming version's shape, array or object.
  json value = mine_value->is_array() ? json::array() : json::object();
  for (const auto& [id, record] : out) {
    if (value.is_array()) value.push_back(*record);
    else value[id] = *record;
  }
  json merge = {{"live", json::object()}, {"gone", json::object()}};
  for (const auto& [id, at] : live) merge["live"][id] = at;
  for (const auto& [id, at] : gone) merge["gone"][id] = at;
  // error_handler_t::replace makes dump put U+FFFD for invalid UTF-8 instead of throwing.
  return StampedValue{value.dump(-1, ' ', false, json::error_handler_t::replace),
                      merge.dump(-1, ' ', false, json::error_handler_t::replace)};
}

StoreChange merged_change(const std::optional<StoredKey>& stored, const StoreChange& change,
                          int64_t now_ms) {
  // Only collections whose writers stamp their records are merged; other values are replaced.
  if (!change.value || !stored || !stored->value || (!stored->merge && !change.merge)) {
    // The change is kept as sent when it removes the key, when the key is new or removed, when
    // neither side has stamps, or when merge_records finds no collection.
    return change;
  }
  auto merged =
      merge_records({*stored->value, stored->merge}, {*change.value, change.merge}, now_ms);
  if (!merged) return change;
  return {change.key, std::move(merged->value), std::move(merged->merge)};
}

int64_t synced_size(const std::optional<std::string>& value,
                    const std::optional<std::string>& merge) {
  // An absent value or absent stamps count as zero bytes.
  return static_cast<int64_t>((value ? value->size() : 0) + (merge ? merge->size() : 0));
}

}  // namespace qb
