// Desktop notifications through org.freedesktop.Notifications on the session bus.
#pragma once

#include <functional>
#include <string>

namespace quillbin {

class SessionBus;

class Notifications {
 public:
  // `bus` may be null (no session bus): notifications are then lost, as when no service shows them.
  Notifications(SessionBus* bus, std::string desktop_entry);

  // Shows a notification at once: the title is its summary. `done` learns whether a
  // notification service took it; without a bus, or when no service answered, it wasn't shown.
  void show(const std::string& title, const std::string& body,
            std::function<void(bool shown)> done);

 private:
  SessionBus* bus_;
  std::string desktop_entry_;
};

}  // namespace quillbin
