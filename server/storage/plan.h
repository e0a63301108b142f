// A person's plan and how it stands, and what each allows.
#pragma once

#include "storage/state_text.h"

namespace qb {

enum class Plan { kFree, kLive, kLivePlus };

// kGrace: payment failed, the plan still works until the person's grace_until.
enum class PlanStatus { kActive, kGrace, kEnded };

template <>
struct StateTexts<Plan> {
  static constexpr std::array<std::pair<Plan, std::string_view>, 3> all{
      {{Plan::kFree, "free"}, {Plan::kLive, "live"}, {Plan::kLivePlus, "live_plus"}}};
};

template <>
struct StateTexts<PlanStatus> {
  static constexpr std::array<std::pair<PlanStatus, std::string_view>, 3> all{
      {{PlanStatus::kActive, "active"},
       {PlanStatus::kGrace, "grace"},
       {PlanStatus::kEnded, "ended"}}};
};

// Owning and opening live rooms takes a Live plan that hasn't ended.
constexpr bool plan_allows_rooms(Plan plan, PlanStatus status) {
  return (plan == Plan::kLive || plan == Plan::kLivePlus) &&
         (status == PlanStatus::kActive || status == PlanStatus::kGrace);
}

}  // namespace qb
