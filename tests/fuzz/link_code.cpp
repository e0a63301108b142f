// A link code as a person types it: normalising answers a code of the alphabet ("XXXX-XXXX")
// or nothing, and a normalised code normalises to itself.
#include "fuzz_input.h"
#include "link_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view typed(reinterpret_cast<const char*>(data), size);
  auto code = qb::normalize_link_code(typed);
  if (!code) return 0;
  fuzz::expect(code->size() == 9 && (*code)[4] == '-', "a code is four, a dash, four");
  for (size_t i = 0; i < code->size(); ++i) {
    if (i != 4)
      fuzz::expect(qb::kCodeAlphabet.find((*code)[i]) != std::string_view::npos,
                   "a code is of the alphabet");
  }
  fuzz::expect(qb::normalize_link_code(*code) == code, "a code normalises to itself");
  return 0;
}
