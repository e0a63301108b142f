#include "storage/record_merge.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/bounded_json.h"

namespace qb {
namespace {

using json = nlohmann::json;

struct Entry {
  std::string id;  // empty for a record without an id
  const json* record;
};

struct Stamps {
  std::map<std::string, int64_t> live;
  std::map<std::string, int64_t> gone;
};

// A collection's records in order, named as the devices name them; nullopt for any other value.
// A repeated id is named with one more '+' each time, so n repeats take n²/2 characters to name:
// a collection whose naming would cost more than `budget` characters isn't read as one (a value
// of one id over and over would otherwise cost time and memory of the square of its size).
std::optional<std::vector<Entry>> entries_of(const json& value, size_t budget) {
  std::vector<Entry> out;
  if (value.is_object()) {
    for (const auto& [name, record] : value.items()) out.push_back({name, &record});
    return out;
  }
  if (!value.is_array()) return std::nullopt;
  std::set<std::string> seen;
  for (const auto& record : value) {
    auto id = record.is_object() ? record.find("id") : record.end();
    if (!record.is_object() || id == record.end() || id->is_null()) {
      out.push_back({"", &record});
      continue;
    }
    std::string name = id->is_string() ? id->get<std::string>() : id->dump();
    size_t spent = name.size();
    while (seen.count(name)) {  // two records with one id are both kept
      name += '+';
      spent += name.size();
      if (spent > budget) return std::nullopt;
    }
    budget -= std::min(budget, spent);
    seen.insert(name);
    out.push_back({name, &record});
  }
  return out;
}

Stamps stamps_of(const std::optional<std::string>& text) {
  Stamps s;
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
  // Twice its own text is ample for naming any collection a device makes.
  auto theirs = entries_of(*theirs_value, 2 * stored.value.size());
  auto mine = entries_of(*mine_value, 2 * incoming.value.size());
  if (!theirs || !mine) return std::nullopt;
  Stamps ts = stamps_of(stored.merge);
  Stamps ms = stamps_of(incoming.merge);

  std::map<std::string, int64_t> gone;
  for (const auto* g : {&ms.gone, &ts.gone}) {
    for (const auto& [id, at] : *g) {
      if (at < now_ms - kGoneKeptMs) continue;
      auto [it, fresh] = gone.emplace(id, at);
      if (!fresh && it->second < at) it->second = at;
    }
  }
  std::map<std::string, const json*> theirs_by_id;
  for (const auto& e : *theirs) {
    if (!e.id.empty()) theirs_by_id.emplace(e.id, e.record);
  }

  std::map<std::string, int64_t> live;
  std::map<std::string, const json*> picked;
  for (const auto& e : *mine) {
    if (e.id.empty()) continue;
    int64_t at = stamp(ms, e.id);
    const json* chosen = e.record;
    if (auto t = theirs_by_id.find(e.id); t != theirs_by_id.end() && stamp(ts, e.id) >= at) {
      at = stamp(ts, e.id);
      chosen = t->second;
    }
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
  for (const auto& e : *theirs) {
    if (e.id.empty()) continue;  // the incoming version's records without an id stand
    if (picked.count(e.id)) {
      anchor = e.id;
      continue;
    }
    int64_t at = stamp(ts, e.id);
    if (auto g = gone.find(e.id); g != gone.end()) {
      if (g->second >= at) continue;
      gone.erase(g);
    }
    live[e.id] = at;
    following[anchor].push_back(e);
  }
  // Stamps of records without an id are the incoming version's.
  for (const auto& [id, at] : ms.live) {
    if (!id.empty() && id[0] == '#') live[id] = at;
  }

  std::vector<std::pair<std::string, const json*>> out;
  auto append_following = [&](const std::string& id) {
    if (auto f = following.find(id); f != following.end()) {
      for (const auto& e : f->second) out.emplace_back(e.id, e.record);
    }
  };
  append_following("");
  for (const auto& e : *mine) {
    if (e.id.empty()) {
      out.emplace_back("", e.record);
      continue;
    }
    auto p = picked.find(e.id);
    if (p == picked.end()) continue;
    out.emplace_back(e.id, p->second);
    append_following(e.id);
  }

  json value = mine_value->is_array() ? json::array() : json::object();
  for (const auto& [id, record] : out) {
    if (value.is_array()) value.push_back(*record);
    else value[id] = *record;
  }
  json merge = {{"live", json::object()}, {"gone", json::object()}};
  for (const auto& [id, at] : live) merge["live"][id] = at;
  for (const auto& [id, at] : gone) merge["gone"][id] = at;
  return StampedValue{value.dump(-1, ' ', false, json::error_handler_t::replace),
                      merge.dump(-1, ' ', false, json::error_handler_t::replace)};
}

StoreChange merged_change(const std::optional<StoredKey>& stored, const StoreChange& change,
                          int64_t now_ms) {
  // Only collections whose writers stamp their records are merged; other values are replaced.
  if (!change.value || !stored || !stored->value || (!stored->merge && !change.merge)) {
    return change;
  }
  auto merged =
      merge_records({*stored->value, stored->merge}, {*change.value, change.merge}, now_ms);
  if (!merged) return change;
  return {change.key, std::move(merged->value), std::move(merged->merge)};
}

int64_t synced_size(const std::optional<std::string>& value,
                    const std::optional<std::string>& merge) {
  return static_cast<int64_t>((value ? value->size() : 0) + (merge ? merge->size() : 0));
}

}  // namespace qb
