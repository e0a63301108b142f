// The update feed's answer as the desktop program reads it (from the network, so from anyone
// between it and the service): any status and body answer an offer, nothing, or an error, and
// an offer is always above the running version and names a file and its signature.
// Input: the status on the first line, then the body.
#include <charconv>

#include "common/semver.h"
#include "fuzz_input.h"
#include "update/update_answer.h"

using quillbin::common::compare_semver;
using quillbin::common::parse_semver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  std::string_view status_text = in.next();
  unsigned status = 200;
  std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);
  auto current = *parse_semver("1.2.3");
  auto answer = quillbin::read_update_answer(status, in.rest(), current,
                                             {"linux-x86_64-appimage", "linux-x86_64"});
  if (!answer.offer) return 0;
  fuzz::expect(answer.error.empty(), "an offer is no error");
  auto offered = parse_semver(answer.offer->version);
  fuzz::expect(offered && compare_semver(*offered, current) > 0, "an offer is an update");
  fuzz::expect(!answer.offer->url.empty() && !answer.offer->signature.empty(),
               "an offer names its file and signature");
  return 0;
}
