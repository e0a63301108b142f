/*
 * Sends each notification as a single Notify call on the session bus and reports through `done`
 * whether it went through. show appends the arguments in the order Notify takes them. The title
 * and body pass through valid_utf8, and the desktop entry name is used both as the icon and as a
 * hint.
 */
#include "notifications.h"

#include <glib.h>

#include <cstdio>

#include "product.h"
#include "session_bus.h"

namespace quillbin {

namespace {

constexpr int kNotifyTimeoutMs = 10000;

// The hint "desktop-entry" ({sv} with a string) lets the desktop show our name and icon.
void append_hints(DBusMessageIter* args, const std::string& desktop_entry) {
  DBusMessageIter hints, entry, variant;
  const char* key = "desktop-entry";
  const char* value = desktop_entry.c_str();
  dbus_message_iter_open_container(args, DBUS_TYPE_ARRAY, "{sv}", &hints);
  dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(&hints, &entry);
  dbus_message_iter_close_container(args, &hints);
}

// D-Bus strings must be valid UTF-8; a page string can't be otherwise, but be safe.
std::string valid_utf8(const std::string& text) {
  // Valid text is returned unchanged; otherwise g_utf8_make_valid replaces the bad bytes with
  // U+FFFD.
  if (g_utf8_validate(text.data(), text.size(), nullptr)) return text;
  g_autofree char* valid = g_utf8_make_valid(text.data(), text.size());
  return valid;
}

}  // namespace

Notifications::Notifications(SessionBus* bus, std::string desktop_entry)
    : bus_(bus), desktop_entry_(std::move(desktop_entry)) {}

void Notifications::show(const std::string& title, const std::string& body,
                         std::function<void(bool shown)> done) {
  // Without a bus, `done` runs with false before show returns.
  if (!bus_) {
    done(false);
    return;
  }
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.Notifications",
                                                   "/org/freedesktop/Notifications",
                                                   "org.freedesktop.Notifications", "Notify");
  std::string app_name(kProductName), summary = valid_utf8(title), text = valid_utf8(body);
  const char* app = app_name.c_str();
  // The desktop entry name also goes in the icon argument, which the desktop reads as an icon
  // name.
  const char* icon = desktop_entry_.c_str();
  const char* summary_c = summary.c_str();
  const char* body_c = text.c_str();
  // A replaces_id of 0 asks for a new notification instead of replacing an existing one.
  dbus_uint32_t replaces = 0;
  dbus_int32_t expire = -1;  // the desktop's default
  DBusMessageIter args, actions;
  dbus_message_iter_init_append(call, &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary_c);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body_c);
  // Notify's actions are an array of strings; it is left empty, so the notification has no
  // buttons.
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions);
  dbus_message_iter_close_container(&args, &actions);
  append_hints(&args, desktop_entry_);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
  // `done` is moved into the reply handler and gets true only when the call came back without an
  // error.
  bus_->call(call, kNotifyTimeoutMs,
             [done = std::move(done)](DBusMessage*, const std::string& error) {
               if (!error.empty())
                 std::fprintf(stderr, "quillbin: notification not shown: %s\n", error.c_str());
               done(error.empty());
             });
  dbus_message_unref(call);
}

}  // namespace quillbin
