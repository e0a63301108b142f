/*
 * Turns one JSON change of a sync batch into a StoreChange or a StoreRefusal. The checks run in
 * order: object, key, removal, value size, then optional merge stamps. The value and the stamps
 * are kept as compact dumped JSON text, and each dump is bounded separately by max_value_bytes.
 */
#include "routes/store_change.h"

namespace qb {
namespace {

// Stamps of a collection's records: {live: {id: ms}, gone: {id: ms}}, each stamp a whole
// number of milliseconds.
bool acceptable_merge(const nlohmann::json& merge) {
  if (!merge.is_object()) return false;
  for (const auto& [name, part] : merge.items()) {
    if (name != "live" && name != "gone") return false;
    if (!part.is_object()) return false;
    for (const auto& [id, at] : part.items()) {
      // Negative stamps and non-integers such as 1.5 are refused; an empty live or gone object
      // passes.
      if (!at.is_number_integer() || at.get<int64_t>() < 0) return false;
    }
  }
  return true;
}

}  // namespace

std::variant<StoreChange, StoreRefusal> read_store_change(const nlohmann::json& change,
                                                          size_t max_value_bytes) {
  std::string limit = std::to_string(max_value_bytes);
  if (!change.is_object())
    return StoreRefusal{"bad_change", "A change must be an object with a key."};
  auto key = change.find("key");
  if (key == change.end() || !key->is_string() || key->get<std::string>().empty() ||
      key->get<std::string>().size() > kMaxStoreKeyBytes) {
    return StoreRefusal{"bad_change", "Each change needs a key: a text of at most 1024 bytes."};
  }
  StoreChange c{key->get<std::string>(), std::nullopt, std::nullopt};
  auto removed = change.find("removed");
  // A removal wins over any value or merge sent with it: only the key is kept, so both optionals
  // stay empty.
  if (removed != change.end() && *removed == true) return c;
  auto value = change.find("value");
  if (value == change.end())
    return StoreRefusal{"bad_change", "Each change needs a value, or removed: true."};
  c.value = value->dump();
  // The size is measured on the dumped text, so {"a": 1} sent with spaces counts as its compact
  // form, 7 bytes.
  if (c.value->size() > max_value_bytes) {
    return StoreRefusal{"value_too_large",
                        "A stored value may be at most " + limit + " bytes of JSON."};
  }
  if (auto merge = change.find("merge"); merge != change.end()) {
    if (!acceptable_merge(*merge)) {
      return StoreRefusal{"bad_change",
                          "merge must hold live and gone stamps: whole milliseconds by record id."};
    }
    c.merge = merge->dump();
    if (c.merge->size() > max_value_bytes) {
      return StoreRefusal{"value_too_large",
                          "The record stamps may be at most " + limit + " bytes of JSON."};
    }
  }
  return c;
}

}  // namespace qb
