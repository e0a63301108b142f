// A person's rooms follow their plan: when it no longer allows live rooms (plan.h) the rooms
// they own freeze, their sockets closed with 4001 and their data kept readable for 30 days;
// when it allows them again they come back live.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

struct RouteContext;

// Call after the person's plan changed.
void apply_plan_to_rooms(RouteContext& context, const std::string& person_id, int64_t now_ms);

}  // namespace qb
