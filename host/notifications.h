// Desktop notifications through org.freedesktop.Notifications on the session bus.
#pragma once

#include <string>

namespace quillbin {

class SessionBus;

class Notifications {
 public:
  // `bus` may be null (no session bus): notifications are then lost, as when no service shows them.
  Notifications(SessionBus* bus, std::string desktop_entry);

  // Shows a notification at once: the title is its summary. Nothing reaches the page when the
  // desktop can't show it.
  void show(const std::string& title, const std::string& body);

 private:
  SessionBus* bus_;
  std::string desktop_entry_;
};

}  // namespace quillbin
