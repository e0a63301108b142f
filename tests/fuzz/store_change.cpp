// A personal sync batch ("POST /v1/store/{cart}", {changes: [...]}) as a device uploads it:
// every change is stored or refused alone, a stored value and its stamps are JSON within the
// bound, and merging an accepted change into another (the stored copy of a collection) answers
// a value that is JSON again, or nothing.
#include <string>
#include <variant>
#include <vector>

#include "fuzz_input.h"
#include "routes/store_change.h"
#include "storage/record_merge.h"
#include "util/bounded_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr size_t kMaxValueBytes = 512;
  qb::set_max_json_depth(8);
  auto body = qb::read_outside_json(text, 256);
  if (!body.value || !body.value->is_object()) return 0;
  auto changes = body.value->find("changes");
  if (changes == body.value->end() || !changes->is_array()) return 0;

  std::vector<qb::StoreChange> stored;
  for (const auto& change : *changes) {
    auto read = qb::read_store_change(change, kMaxValueBytes);
    auto* ok = std::get_if<qb::StoreChange>(&read);
    if (!ok) continue;
    fuzz::expect(!ok->key.empty() && ok->key.size() <= qb::kMaxStoreKeyBytes, "a key in bounds");
    if (ok->value) {
      fuzz::expect(ok->value->size() <= kMaxValueBytes, "a value in bounds");
      fuzz::expect(qb::parse_bounded_json(*ok->value).has_value(), "a value is JSON");
    }
    if (ok->merge) fuzz::expect(qb::parse_bounded_json(*ok->merge).has_value(), "stamps are JSON");
    if (ok->value) stored.push_back(std::move(*ok));
  }
  // The first accepted value as the stored copy, each later one merged in as the next upload.
  for (size_t i = 1; i < stored.size(); ++i) {
    qb::StampedValue before{*stored[0].value, stored[0].merge};
    qb::StampedValue incoming{*stored[i].value, stored[i].merge};
    auto merged = qb::merge_records(before, incoming, 1765000000000);
    if (!merged) continue;
    fuzz::expect(qb::parse_bounded_json(merged->value).has_value(), "a merged value is JSON");
    if (merged->merge) {
      fuzz::expect(qb::parse_bounded_json(*merged->merge).has_value(), "merged stamps are JSON");
    }
  }
  return 0;
}
