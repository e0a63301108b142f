// Version numbers (a release's, the feed's, the running program's): any text parses to a
// version or nothing, and precedence is an order: a version is level with itself, and
// comparing two versions either way gives opposite answers. Input: two versions, one a line.
#include "common/semver.h"
#include "fuzz_input.h"

using quillbin::common::compare_semver;
using quillbin::common::parse_semver;

namespace {
int sign(int n) { return (n > 0) - (n < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  auto a = parse_semver(in.next());
  auto b = parse_semver(in.rest());
  if (a) fuzz::expect(compare_semver(*a, *a) == 0, "a version is level with itself");
  if (a && b) {
    fuzz::expect(sign(compare_semver(*a, *b)) == -sign(compare_semver(*b, *a)),
                 "precedence is antisymmetric");
  }
  return 0;
}
