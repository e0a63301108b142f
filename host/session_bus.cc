/*
 * Connects a private libdbus connection to the session bus and drives it from the default GLib
 * main context. MainLoopGlue turns libdbus watches and timeouts into GLib sources and schedules
 * one idle dispatch whenever messages are queued. Replies reach call's handlers through
 * pending-call notifications; signals reach subscribers through a single connection filter that
 * scans the subscription list. The destructor cancels a pending dispatch, detaches the filter and
 * closes the connection.
 */
#include "session_bus.h"

#include <glib-unix.h>
#include <glib.h>

namespace quillbin {

namespace {

std::string match_rule(const std::string& interface, const std::string& member,
                       const std::string& path) {
  // Values go between single quotes as given, and stop_signals rebuilds the same text to remove
  // the rule, so both places must build it identically.
  return "type='signal',interface='" + interface + "',member='" + member + "',path='" + path + "'";
}

}  // namespace

// libdbus leaves the event loop to its user: it asks to watch file descriptors and to run
// timeouts, and says when queued messages are waiting to be dispatched.
struct MainLoopGlue {
  // Translates GLib readiness bits into libdbus watch flags; returning CONTINUE keeps the source
  // until remove_watch drops it.
  static gboolean on_fd(int, GIOCondition condition, gpointer watch) {
    unsigned flags = 0;
    if (condition & G_IO_IN) flags |= DBUS_WATCH_READABLE;
    if (condition & G_IO_OUT) flags |= DBUS_WATCH_WRITABLE;
    if (condition & G_IO_HUP) flags |= DBUS_WATCH_HANGUP;
    if (condition & G_IO_ERR) flags |= DBUS_WATCH_ERROR;
    dbus_watch_handle(static_cast<DBusWatch*>(watch), flags);
    return G_SOURCE_CONTINUE;
  }

  static dbus_bool_t add_watch(DBusWatch* watch, void*) {
    // A disabled watch gets no source and its data is left as it was; toggle_watch adds one once
    // libdbus enables it.
    if (!dbus_watch_get_enabled(watch)) return TRUE;
    unsigned flags = dbus_watch_get_flags(watch);
    // Hang-up and error are always watched, whatever libdbus asked for.
    int condition = G_IO_HUP | G_IO_ERR;
    if (flags & DBUS_WATCH_READABLE) condition |= G_IO_IN;
    if (flags & DBUS_WATCH_WRITABLE) condition |= G_IO_OUT;
    unsigned id = g_unix_fd_add(dbus_watch_get_unix_fd(watch), static_cast<GIOCondition>(condition),
                                on_fd, watch);
    // The GLib source id is stored in the watch itself; GLib never hands out id 0, so 0 in
    // remove_watch means there is no source.
    dbus_watch_set_data(watch, GUINT_TO_POINTER(id), nullptr);
    return TRUE;
  }

  static void remove_watch(DBusWatch* watch, void*) {
    if (unsigned id = GPOINTER_TO_UINT(dbus_watch_get_data(watch))) g_source_remove(id);
    dbus_watch_set_data(watch, nullptr, nullptr);
  }

  static void toggle_watch(DBusWatch* watch, void* self) {
    remove_watch(watch, self);
    add_watch(watch, self);
  }

  static gboolean on_timeout(gpointer timeout) {
    dbus_timeout_handle(static_cast<DBusTimeout*>(timeout));
    // The source repeats every interval until libdbus removes the timeout.
    return G_SOURCE_CONTINUE;
  }

  static dbus_bool_t add_timeout(DBusTimeout* timeout, void*) {
    if (!dbus_timeout_get_enabled(timeout)) return TRUE;
    unsigned id = g_timeout_add(dbus_timeout_get_interval(timeout), on_timeout, timeout);
    dbus_timeout_set_data(timeout, GUINT_TO_POINTER(id), nullptr);
    return TRUE;
  }

  static void remove_timeout(DBusTimeout* timeout, void*) {
    if (unsigned id = GPOINTER_TO_UINT(dbus_timeout_get_data(timeout))) g_source_remove(id);
    dbus_timeout_set_data(timeout, nullptr, nullptr);
  }

  static void toggle_timeout(DBusTimeout* timeout, void* self) {
    remove_timeout(timeout, self);
    add_timeout(timeout, self);
  }

  static gboolean dispatch(gpointer data) {
    auto* bus = static_cast<SessionBus*>(data);
    // Cleared before dispatching, so a status change raised by a handler during this run can
    // schedule a new idle instead of being ignored.
    bus->dispatch_source_ = 0;
    // Drains every queued message in one idle run, one message per dispatch call.
    while (dbus_connection_dispatch(bus->connection_) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    return G_SOURCE_REMOVE;
  }

  static void on_dispatch_status(DBusConnection*, DBusDispatchStatus status, void* data) {
    auto* bus = static_cast<SessionBus*>(data);
    // At most one idle dispatch is pending at a time; further notifications while it waits add
    // nothing.
    if (status == DBUS_DISPATCH_DATA_REMAINS && bus->dispatch_source_ == 0) {
      bus->dispatch_source_ = g_idle_add(dispatch, bus);
    }
  }

  // Wakes the default main context out of its poll so that it rechecks its sources.
  static void wake_up(void*) { g_main_context_wakeup(nullptr); }
};

std::unique_ptr<SessionBus> SessionBus::connect(std::string* error) {
  // Thread support is initialized before any connection exists.
  dbus_threads_init_default();
  DBusError failure;
  dbus_error_init(&failure);
  // A private connection belongs to this object alone, which is why the destructor may close it.
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &failure);
  if (!connection) {
    *error = failure.message ? failure.message : "no session bus";
    dbus_error_free(&failure);
    return nullptr;
  }
  // Without this, losing the bus would end the whole process.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return std::unique_ptr<SessionBus>(new SessionBus(connection));
}

SessionBus::SessionBus(DBusConnection* connection) : connection_(connection) {
  dbus_connection_set_watch_functions(connection_, MainLoopGlue::add_watch,
                                      MainLoopGlue::remove_watch, MainLoopGlue::toggle_watch, this,
                                      nullptr);
  dbus_connection_set_timeout_functions(connection_, MainLoopGlue::add_timeout,
                                        MainLoopGlue::remove_timeout, MainLoopGlue::toggle_timeout,
                                        this, nullptr);
  dbus_connection_set_dispatch_status_function(connection_, MainLoopGlue::on_dispatch_status, this,
                                               nullptr);
  dbus_connection_set_wakeup_main_function(connection_, MainLoopGlue::wake_up, this, nullptr);
  // One filter, with this object as data, sees every incoming message and routes the signals to
  // subscribers.
  dbus_connection_add_filter(connection_, filter, this, nullptr);
  // Messages may already wait from the connection's hello.
  MainLoopGlue::on_dispatch_status(connection_, dbus_connection_get_dispatch_status(connection_),
                                   this);
}

SessionBus::~SessionBus() {
  // A queued idle dispatch would otherwise run against a destroyed object.
  if (dispatch_source_) g_source_remove(dispatch_source_);
  dbus_connection_remove_filter(connection_, filter, this);
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

void SessionBus::call(DBusMessage* call, int timeout_ms, ReplyHandler done) {
  DBusPendingCall* pending = nullptr;
  // When the message cannot be queued, done runs at once, inside call, with a Disconnected error.
  if (!dbus_connection_send_with_reply(connection_, call, &pending, timeout_ms) || !pending) {
    done(nullptr, "org.freedesktop.DBus.Error.Disconnected: the session bus is gone");
    return;
  }
  // The handler lives on the heap until libdbus frees the pending call, whose free function
  // deletes it.
  auto* handler = new ReplyHandler(std::move(done));
  auto notify = [](DBusPendingCall* pending, void* data) {
    auto& done = *static_cast<ReplyHandler*>(data);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    DBusError failure;
    dbus_error_init(&failure);
    if (!reply) {
      done(nullptr, "org.freedesktop.DBus.Error.NoReply: no reply");
    } else if (dbus_set_error_from_message(&failure, reply)) {
      // An error reply reaches done as "name: message" with a null reply.
      done(nullptr, std::string(failure.name) + ": " + (failure.message ? failure.message : ""));
      dbus_error_free(&failure);
    } else {
      done(reply, "");
    }
    // The reply is released after done returns, so a handler that keeps it must take its own
    // reference.
    if (reply) dbus_message_unref(reply);
  };
  dbus_pending_call_set_notify(pending, notify, handler,
                               [](void* data) { delete static_cast<ReplyHandler*>(data); });
  // Only this function's reference is dropped; the notification set above still fires when the
  // reply arrives.
  dbus_pending_call_unref(pending);
}

void SessionBus::send(DBusMessage* call) {
  dbus_message_set_no_reply(call, TRUE);
  dbus_connection_send(connection_, call, nullptr);
}

void SessionBus::on_signal(const std::string& interface, const std::string& member,
                           const std::string& path, SignalHandler handler) {
  std::string rule = match_rule(interface, member, path);
  dbus_bus_add_match(connection_, rule.c_str(), nullptr);  // without an error: sent, not awaited
  // Subscribing twice to the same signal records two entries, and both handlers are called.
  subscriptions_.push_back({interface, member, path, std::move(handler)});
}

void SessionBus::stop_signals(const std::string& path) {
  // Every subscription on that path is removed together with its match rule, whatever its
  // interface or member.
  std::erase_if(subscriptions_, [&](const Subscription& s) {
    if (s.path != path) return false;
    std::string rule = match_rule(s.interface, s.member, s.path);
    dbus_bus_remove_match(connection_, rule.c_str(), nullptr);
    return true;
  });
}

std::string SessionBus::unique_name() const {
  const char* name = dbus_bus_get_unique_name(connection_);
  return name ? name : "";
}

DBusHandlerResult SessionBus::filter(DBusConnection*, DBusMessage* message, void* data) {
  auto* self = static_cast<SessionBus*>(data);
  if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) {
    // A copy: a handler may stop its own subscription.
    std::vector<Subscription> subscriptions = self->subscriptions_;
    // A handler removed by stop_signals during this loop may still run for the current message,
    // since the copy still holds it.
    for (const auto& s : subscriptions) {
      if (dbus_message_is_signal(message, s.interface.c_str(), s.member.c_str()) &&
          dbus_message_has_path(message, s.path.c_str())) {
        s.handler(message);
      }
    }
  }
  // Signals are never consumed, so other filters and libdbus's own handling still see them.
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace quillbin
