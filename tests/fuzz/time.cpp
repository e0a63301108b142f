// The service's one reader of times (RFC 3339): any text answers a time or nothing, and a time
// it writes reads back as the same instant.
#include <string>

#include "fuzz_input.h"
#include "util/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto ms = qb::parse_time(text);
  // Years 0000 to 9999, which four digits can write.
  constexpr int64_t kFirstMs = -62167219200000, kEndMs = 253402300800000;
  if (!ms || *ms < kFirstMs || *ms >= kEndMs) return 0;
  fuzz::expect(qb::parse_time(qb::format_time(*ms)) == ms, "a written time reads back the same");
  return 0;
}
