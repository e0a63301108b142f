// The user's D-Bus session bus through libdbus, driven by the GLib main loop, so that calls
// and signals are answered on the UI thread without blocking it.
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillbin {

class SessionBus {
 public:
  // Gets the method's reply, or nullptr with the error's name and message.
  using ReplyHandler = std::function<void(DBusMessage* reply, const std::string& error)>;
  using SignalHandler = std::function<void(DBusMessage* signal)>;

  // Connects on the GLib main loop; nullptr, with `error` set, when there is no session bus.
  static std::unique_ptr<SessionBus> connect(std::string* error);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Sends `call` (the bus takes its own reference) and hands its reply to `done` later.
  void call(DBusMessage* call, int timeout_ms, ReplyHandler done);
  // Sends `call` without asking for a reply.
  void send(DBusMessage* call);
  // Calls `handler` for every signal `interface`.`member` from `path`.
  void on_signal(const std::string& interface, const std::string& member, const std::string& path,
                 SignalHandler handler);
  // Stops calling the handlers of signals from `path`; safe from inside one of them.
  void stop_signals(const std::string& path);
  // This connection's unique name on the bus (":1.42").
  std::string unique_name() const;

 private:
  struct Subscription {
    std::string interface, member, path;
    SignalHandler handler;
  };
  explicit SessionBus(DBusConnection* connection);
  static DBusHandlerResult filter(DBusConnection*, DBusMessage*, void* self);

  DBusConnection* connection_;
  std::vector<Subscription> subscriptions_;
  unsigned dispatch_source_ = 0;
  friend struct MainLoopGlue;
};

}  // namespace quillbin
