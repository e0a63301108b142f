/*
 * Opens an outside link for the page once allowed_url accepts it; a refused link gets
 * not_allowed_to_open's text. With a bus, an accepted link goes to the portal's OpenURI, and
 * launch is the fallback when that call gets no reply. Without a bus it goes straight to launch.
 * `done` gets an empty string on success and a message otherwise.
 */
#include "opener.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>

#include "opener_policy.h"
#include "session_bus.h"

namespace quillbin {

namespace {

constexpr int kPortalTimeoutMs = 10000;

DBusMessage* open_uri_call(const std::string& url) {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop",
                                                   "/org/freedesktop/portal/desktop",
                                                   "org.freedesktop.portal.OpenURI", "OpenURI");
  const char* parent_window = "";
  const char* uri = url.c_str();
  DBusMessageIter args, options;
  dbus_message_iter_init_append(call, &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent_window);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &uri);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
  // OpenURI's options dictionary is sent empty.
  dbus_message_iter_close_container(&args, &options);
  return call;
}

}  // namespace

Opener::Opener(SessionBus* bus, std::string build_api)
    : bus_(bus), build_api_(std::move(build_api)) {}

void Opener::open(const std::string& url, Done done) {
  // What gets opened is the value allowed_url yields, not `url` itself.
  auto allowed = allowed_url(url, build_api_);
  if (!allowed) {
    done(not_allowed_to_open(url));
    return;
  }
  if (!bus_) {
    launch(*allowed, std::move(done));
    return;
  }
  DBusMessage* call = open_uri_call(*allowed);
  // The reply handler captures this, so the opener must outlive the call.
  bus_->call(call, kPortalTimeoutMs,
             [this, url = *allowed, done](DBusMessage* reply, const std::string&) {
               if (reply) done("");
               else launch(url, done);  // no portal on this desktop
             });
  dbus_message_unref(call);
}

void Opener::launch(const std::string& url, Done done) {
  GdkDisplay* display = gdk_display_get_default();
  // Without a default display, no launch context is passed.
  g_autoptr(GdkAppLaunchContext) context =
      display ? gdk_display_get_app_launch_context(display) : nullptr;
  g_app_info_launch_default_for_uri_async(
      url.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // This takes ownership of the heap copy of `done` made below and frees it when the
        // callback returns.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        g_autoptr(GError) error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) (*done)("");
        else (*done)(error->message);
      },
      new Done(std::move(done)));
}

}  // namespace quillbin
