/*
 * Provides the shared lone-instance bus and the compact text of bus messages.
 */
#include "cluster/event_bus.h"

namespace qb {

EventBus& local_bus() {
  static LocalBus bus;
  return bus;
}

std::string bus_text(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qb
