// The service's reader of outside JSON (request bodies, socket frames): whatever the bytes, it
// answers a document or a fault, and its one-pass measure agrees with what the parser builds.
#include "fuzz_input.h"
#include "util/bounded_json.h"

using qb::JsonFault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Low bounds, so the fuzzer reaches them with short inputs.
  constexpr size_t kNodes = 64;
  qb::set_max_json_depth(8);

  qb::JsonShape shape = qb::measure_json(text, kNodes);
  qb::JsonReading reading = qb::read_outside_json(text, kNodes);
  fuzz::expect(reading.fault == shape.fault, "read_outside_json faults as measure_json does");
  fuzz::expect(reading.value.has_value() == (reading.fault == JsonFault::kNone),
               "a document exactly when there is no fault");
  fuzz::expect(shape.fault != JsonFault::kNone || shape.nodes <= kNodes, "nodes within bound");

  auto bounded = qb::parse_bounded_json(text);
  bool shallow = qb::json_nesting_within(text, qb::max_json_depth());
  if (bounded) fuzz::expect(shallow, "parse_bounded_json keeps to the depth limit");
  if (reading.value) {
    fuzz::expect(bounded && *bounded == *reading.value, "both readers build the same document");
    // What the service writes back out reads back the same, as stored values do.
    std::string dumped = reading.value->dump();
    auto again = qb::parse_bounded_json(dumped);
    fuzz::expect(again && *again == *reading.value, "a dumped document reads back equal");
    fuzz::expect(qb::parse_stored_json(dumped) == *reading.value, "stored JSON reads back");
  }
  return 0;
}
