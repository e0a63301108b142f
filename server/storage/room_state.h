// A live room (live, or frozen once its owner's plan ended) and a person's place in it (let
// in, or waiting to be).
#pragma once

#include "storage/state_text.h"

namespace qb {

enum class RoomState { kLive, kFrozen };

enum class MemberStatus { kMember, kPending };

template <>
struct StateTexts<RoomState> {
  static constexpr std::array<std::pair<RoomState, std::string_view>, 2> all{
      {{RoomState::kLive, "live"}, {RoomState::kFrozen, "frozen"}}};
};

template <>
struct StateTexts<MemberStatus> {
  static constexpr std::array<std::pair<MemberStatus, std::string_view>, 2> all{
      {{MemberStatus::kMember, "member"}, {MemberStatus::kPending, "pending"}}};
};

}  // namespace qb
