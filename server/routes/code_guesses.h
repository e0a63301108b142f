// Slows down guessing short codes (link codes, room invites): wrong codes count against the
// device that sent them and against its address group (see util/address_group.h), each in a
// sliding window. A device that used up its count is refused outright; an address that used
// up its count is refused for wrong codes only, so another client's guesses behind the same
// address never block a right code.
#pragma once

#include <optional>
#include <string>

#include "net/http_message.h"
#include "rate_limiter.h"

namespace qb {

class CodeGuesses {
 public:
  CodeGuesses() = default;

  // The 429 to answer before looking at the code when the device used up its wrong codes.
  std::optional<HttpResponse> refuse_device(const std::string& device_key, int64_t now_ms);

  // After a wrong code: the 429 when the address had used up its count (then nothing more is
  // counted), else the guess is counted against both and nullopt answered.
  std::optional<HttpResponse> wrong_code(const std::string& device_key, const std::string& address,
                                         int64_t now_ms);

 private:
  RateLimiter by_device_{10, 10 * 60 * 1000};
  RateLimiter by_address_{30, 10 * 60 * 1000};
};

}  // namespace qb
