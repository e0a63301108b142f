// What a device of a person is: one of their own devices, or an AI agent that works on their
// edits and reaches nothing else of theirs.
#pragma once

#include "storage/state_text.h"

namespace qb {

enum class DeviceRole { kDevice, kAgent };

template <>
struct StateTexts<DeviceRole> {
  static constexpr std::array<std::pair<DeviceRole, std::string_view>, 2> all{
      {{DeviceRole::kDevice, "device"}, {DeviceRole::kAgent, "agent"}}};
};

}  // namespace qb
