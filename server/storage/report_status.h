// A report of a cartridge: open until an operator takes the cartridge down or dismisses it.
#pragma once

#include "storage/state_text.h"

namespace qb {

enum class ReportStatus { kOpen, kTakenDown, kDismissed };

template <>
struct StateTexts<ReportStatus> {
  static constexpr std::array<std::pair<ReportStatus, std::string_view>, 3> all{
      {{ReportStatus::kOpen, "open"},
       {ReportStatus::kTakenDown, "taken_down"},
       {ReportStatus::kDismissed, "dismissed"}}};
};

}  // namespace qb
