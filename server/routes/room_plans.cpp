/*
 * Brings one person's owned rooms in line with their current plan. A plan that allows rooms thaws
 * them. Otherwise the rooms are frozen with a deadline 30 days ahead, and each room id the freeze
 * returns is announced ended through the authority.
 */
#include "routes/room_plans.h"

#include "cluster/authority_ends.h"
#include "routes/route_context.h"

namespace qb {
namespace {

// 30 × 24 × 3600 × 1000 = 2,592,000,000 ms.
constexpr int64_t kFrozenLifetimeMs = 30LL * 24 * 3600 * 1000;

}  // namespace

void apply_plan_to_rooms(RouteContext& context, const std::string& person_id, int64_t now_ms) {
  auto person = context.stores.persons.find_person(person_id);
  if (!person) return;
  if (plan_allows_rooms(person->plan, person->plan_status)) {
    context.stores.rooms.thaw_rooms_of(person_id);
    return;
  }
  for (const auto& id :
       context.stores.rooms.freeze_rooms_of(person_id, now_ms + kFrozenLifetimeMs)) {
    context.authority->room_ended(id);
  }
}

}  // namespace qb
