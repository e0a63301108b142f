/*
 * Keeps GTK's dark-theme preference in step with the desktop portal's color-scheme setting.
 * follow_desktop_appearance subscribes to the portal's SettingChanged signal, then asks for the
 * current value with ReadOne, and falls back to Read when the portal rejects ReadOne as an unknown
 * method. Each reply and each matching signal goes through read_scheme, which unwraps variants
 * down to a uint32, and then apply, which sets the GTK property. A reply or signal of any other
 * shape leaves the setting as it was.
 */
#include "appearance.h"

#include <gtk/gtk.h>

#include <optional>

#include "session_bus.h"

namespace quillbin {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kReadTimeoutMs = 5000;
constexpr dbus_uint32_t kPreferDark = 1;  // 0: no preference, 2: prefer light

// The value may come wrapped in variants (Read wraps it twice, ReadOne and SettingChanged once).
std::optional<dbus_uint32_t> read_scheme(DBusMessageIter* iter) {
  // Loops rather than unwrapping a fixed number of times, so one reader serves every caller: a
  // Read reply v(v(u)) takes two turns, a ReadOne reply v(u) takes one.
  while (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_VARIANT) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(iter, &inner);
    *iter = inner;
  }
  // Any other type after unwrapping gives nothing, and the caller then skips apply.
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(iter, &value);
  return value;
}

// WebKit derives prefers-color-scheme from GTK's dark-theme preference.
void apply(dbus_uint32_t scheme) {
  // Only value 1 selects dark. 0, 2 and any unknown value all clear the preference, so moving the
  // desktop from dark to no preference turns dark off again.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               scheme == kPreferDark ? TRUE : FALSE, nullptr);
}

// Both methods take the same two strings, namespace then key, so one builder serves ReadOne and
// its Read fallback.
DBusMessage* read_call(const char* method) {
  DBusMessage* call = dbus_message_new_method_call(kPortal, kPortalPath, kSettings, method);
  dbus_message_append_args(call, DBUS_TYPE_STRING, &kNamespace, DBUS_TYPE_STRING, &kKey,
                           DBUS_TYPE_INVALID);
  return call;
}

// A null reply or a reply with no arguments is ignored.
void apply_reply(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!reply || !dbus_message_iter_init(reply, &iter)) return;
  if (auto scheme = read_scheme(&iter)) apply(*scheme);
}

// SettingChanged carries namespace, key and value. The first two are checked as strings before the
// value is read, so changes to other settings never reach apply.
void on_setting_changed(DBusMessage* signal) {
  const char* ns = nullptr;
  const char* key = nullptr;
  DBusMessageIter iter;
  if (!dbus_message_iter_init(signal, &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING)
    return;
  dbus_message_iter_get_basic(&iter, &ns);
  if (!dbus_message_iter_next(&iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING)
    return;
  dbus_message_iter_get_basic(&iter, &key);
  if (g_strcmp0(ns, kNamespace) != 0 || g_strcmp0(key, kKey) != 0 || !dbus_message_iter_next(&iter))
    return;
  if (auto scheme = read_scheme(&iter)) apply(*scheme);
}

}  // namespace

void follow_desktop_appearance(SessionBus* bus) {
  if (!bus) return;
  // The handler is registered before the first read is sent.
  bus->on_signal(kSettings, "SettingChanged", kPortalPath, on_setting_changed);
  DBusMessage* call = read_call("ReadOne");
  // The callback captures `bus`, so the bus has to outlive the pending call and the fallback call
  // it may start.
  bus->call(call, kReadTimeoutMs, [bus](DBusMessage* reply, const std::string& error) {
    if (reply) {
      apply_reply(reply);
    } else if (error.starts_with(DBUS_ERROR_UNKNOWN_METHOD)) {
      // Portals before version 2 only have Read.
      DBusMessage* older = read_call("Read");
      // This runs only for the unknown-method error. A timeout or any other error leaves GTK's
      // default in place.
      bus->call(older, kReadTimeoutMs,
                [](DBusMessage* reply, const std::string&) { apply_reply(reply); });
      dbus_message_unref(older);
    }
  });
  dbus_message_unref(call);
}

}  // namespace quillbin
