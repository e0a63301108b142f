// A cartridge version: published (anyone may have it), a draft waiting to be kept or
// discarded, or discarded (its number stays, its files are gone).
#pragma once

#include "storage/state_text.h"

namespace qb {

enum class VersionState { kPublished, kDraft, kDiscarded };

template <>
struct StateTexts<VersionState> {
  static constexpr std::array<std::pair<VersionState, std::string_view>, 3> all{
      {{VersionState::kPublished, "published"},
       {VersionState::kDraft, "draft"},
       {VersionState::kDiscarded, "discarded"}}};
};

}  // namespace qb
