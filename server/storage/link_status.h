// Where a link code stands: open (not yet claimed), pending (claimed, waiting for the person's
// decision), then approved or denied.
#pragma once

#include "storage/state_text.h"

namespace qb {

enum class LinkStatus { kOpen, kPending, kApproved, kDenied };

template <>
struct StateTexts<LinkStatus> {
  static constexpr std::array<std::pair<LinkStatus, std::string_view>, 4> all{
      {{LinkStatus::kOpen, "open"},
       {LinkStatus::kPending, "pending"},
       {LinkStatus::kApproved, "approved"},
       {LinkStatus::kDenied, "denied"}}};
};

}  // namespace qb
