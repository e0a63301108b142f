/*
 * Lets the person choose where a file from the page goes, then writes it there. save checks the
 * name and size, then takes the portal route when a session bus was given and the GTK chooser
 * otherwise. The portal route listens for the Response signal on the request path before it sends
 * SaveFile. If the call itself gets no reply, it falls back to the GTK chooser, and a shared flag
 * lets only the first outcome proceed. Both routes end in write_at, which reports the folder with
 * the home folder shortened to "~".
 */
#include "file_saver.h"

#include <gio/gio.h>

#include <memory>

#include "session_bus.h"

namespace quillbin {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kTitle = "Save file";
// The portal answers the call at once; the person's answer comes later, as a signal.
constexpr int kPortalTimeoutMs = 10000;
// A portal request's Response code is 0 when the person chose a place and 1 when they cancelled.
// Any other value counts as a dialog that closed without a place.
constexpr dbus_uint32_t kResponseSuccess = 0;
constexpr dbus_uint32_t kResponseCancelled = 1;

void add_string_option(DBusMessageIter* options, const char* key, const std::string& value) {
  DBusMessageIter entry, variant;
  const char* text = value.c_str();
  dbus_message_iter_open_container(options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(options, &entry);
}

// The portal takes a folder as bytes ending in a NUL.
void add_folder_option(DBusMessageIter* options, const char* key, const std::string& folder) {
  DBusMessageIter entry, variant, bytes;
  const char* data = folder.c_str();
  dbus_message_iter_open_container(options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &bytes);
  // The length counts the NUL that c_str() puts after the text, so "/home/a/Downloads" (17 bytes)
  // is sent as 18.
  dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data,
                                       static_cast<int>(folder.size() + 1));
  dbus_message_iter_close_container(&variant, &bytes);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(options, &entry);
}

// SaveFile takes a parent window handle (empty: none), a title and an a{sv} of options.
// handle_token sets the last part of the request path, which request_path rebuilds.
DBusMessage* save_file_call(const std::string& name, const std::string& token) {
  DBusMessage* call = dbus_message_new_method_call(
      kPortalName, kPortalPath, "org.freedesktop.portal.FileChooser", "SaveFile");
  const char* parent_window = "";
  const char* title = kTitle;
  DBusMessageIter args, options;
  dbus_message_iter_init_append(call, &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent_window);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
  add_string_option(&options, "handle_token", token);
  add_string_option(&options, "current_name", name);
  add_folder_option(&options, "current_folder", downloads_folder());
  dbus_message_iter_close_container(&args, &options);
  return call;
}

// Where the portal says a request's Response will come from: the caller's unique name without
// its ":" and with "_" for ".", then the token.
std::string request_path(const std::string& unique_name, const std::string& token) {
  // For the unique name ":1.42" and the token "quillbin_save_3", this gives
  // /org/freedesktop/portal/desktop/request/1_42/quillbin_save_3.
  std::string sender = unique_name.substr(unique_name.starts_with(':') ? 1 : 0);
  for (char& c : sender) c = c == '.' ? '_' : c;
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// The first of the "uris" in a Response's results; empty when there is none.
std::string first_uri(DBusMessageIter* results) {
  if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return {};
  DBusMessageIter entries;
  dbus_message_iter_recurse(results, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entries)) {
    DBusMessageIter entry, variant, uris;
    dbus_message_iter_recurse(&entries, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    if (std::string_view(key) != "uris") continue;
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) return {};
    dbus_message_iter_recurse(&variant, &uris);
    // An empty uris array has no string to read and gives an empty result, as does a value of any
    // other type.
    if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return {};
    const char* uri = nullptr;
    dbus_message_iter_get_basic(&uris, &uri);
    return uri;
  }
  return {};
}

// Writes `contents` at the local file `uri` names, replacing what was there in one step.
void write_at(const std::string& uri, const std::string& contents, const SaveDone& done) {
  g_autoptr(GFile) file = g_file_new_for_uri(uri.c_str());
  // Only a URI with a local path can be written; for any other URI, g_file_get_path returns null.
  g_autofree char* path = g_file_get_path(file);
  if (!path) return done(std::nullopt, "That place isn't a folder on this computer.");
  g_autoptr(GError) error = nullptr;
  // No backup is made and no etag is checked, so whatever was at that place is replaced.
  if (!g_file_replace_contents(file, contents.data(), contents.size(), nullptr, FALSE,
                               G_FILE_CREATE_REPLACE_DESTINATION, nullptr, nullptr, &error)) {
    return done(std::nullopt, error->message);
  }
  done(saved_file_at(path), "");
}

}  // namespace

bool is_suggested_file_name(const std::string& name) {
  // An embedded NUL is refused because c_str() would cut the name there. A leading "." is refused,
  // which keeps the suggestion from being a hidden file.
  return !name.empty() && name.size() <= 255 && name.find('/') == std::string::npos &&
         name.front() != '.' && name.find('\0') == std::string::npos &&
         g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

std::string downloads_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // g_get_user_special_dir returns null when the XDG user dirs name no Downloads folder.
  return downloads ? downloads : g_get_home_dir();
}

SavedFile saved_file_at(const std::string& path) {
  g_autofree char* folder = g_path_get_dirname(path.c_str());
  g_autofree char* name = g_path_get_basename(path.c_str());
  std::string shown = folder;
  std::string home = g_get_home_dir();
  // The "/" after home keeps sibling folders out. With home /home/a, /home/a/Downloads shows as
  // ~/Downloads, but /home/ab stays as it is.
  if (shown == home) {
    shown = "~";
  } else if (shown.starts_with(home + "/")) {
    shown = "~" + shown.substr(home.size());
  }
  return {shown, name};
}

FileSaver::FileSaver(SessionBus* bus, std::function<GtkWindow*()> parent)
    : bus_(bus), parent_(std::move(parent)) {}

void FileSaver::save(const std::string& name, std::string contents, SaveDone done) {
  if (!is_suggested_file_name(name)) return done(std::nullopt, "That isn't a file name.");
  // kMaxSavedFileBytes is 256u << 20, which is 268435456 bytes.
  if (contents.size() > kMaxSavedFileBytes) {
    return done(std::nullopt, "The file is too big to save (over 256 MB).");
  }
  if (bus_) return save_with_portal(name, std::move(contents), std::move(done));
  save_with_gtk(name, std::move(contents), std::move(done));
}

void FileSaver::save_with_portal(const std::string& name, std::string contents, SaveDone done) {
  // The counter gives each request of this saver its own path, so the signals of two open dialogs
  // never cross.
  std::string token = "quillbin_save_" + std::to_string(next_token_++);
  std::string path = request_path(bus_->unique_name(), token);
  // The contents are held once and shared by the signal handler and the reply handler, either of
  // which may end up using them.
  auto held = std::make_shared<std::string>(std::move(contents));
  auto answered = std::make_shared<bool>(false);
  // Listened to before the call, so an answer that comes at once isn't missed.
  bus_->on_signal("org.freedesktop.portal.Request", "Response", path,
                  [this, path, held, done, answered](DBusMessage* signal) {
                    // `answered` is shared with the reply handler: whichever runs first handles
                    // the request, and the other returns. Both capture this, so the saver must
                    // outlive a request in progress.
                    if (*answered) return;
                    *answered = true;
                    bus_->stop_signals(path);
                    DBusMessageIter args;
                    // It starts at 2, so a signal without a leading uint32 falls into the "closed
                    // without a place" case.
                    dbus_uint32_t response = 2;
                    if (dbus_message_iter_init(signal, &args) &&
                        dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_UINT32) {
                      dbus_message_iter_get_basic(&args, &response);
                      dbus_message_iter_next(&args);
                    }
                    if (response == kResponseCancelled) return done(std::nullopt, "");
                    // Only a success carries results; any other code gives an empty uri.
                    std::string uri = response == kResponseSuccess ? first_uri(&args) : "";
                    if (uri.empty())
                      return done(std::nullopt, "The save dialog closed without a place.");
                    write_at(uri, *held, done);
                  });
  DBusMessage* call = save_file_call(name, token);
  bus_->call(call, kPortalTimeoutMs,
             [this, name, path, held, done, answered](DBusMessage* reply, const std::string&) {
               // A reply means the portal took the request and the answer will come as the signal.
               // A null reply with no signal yet means there is no portal.
               if (reply || *answered) return;
               // No portal on this desktop: GTK's own dialog.
               *answered = true;
               bus_->stop_signals(path);
               // The GTK route gets its own copy of the held contents.
               save_with_gtk(name, *held, done);
             });
  dbus_message_unref(call);
}

void FileSaver::save_with_gtk(const std::string& name, std::string contents, SaveDone done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      kTitle, parent_ ? parent_() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_folder(files, downloads_folder().c_str());
  gtk_file_chooser_set_current_name(files, name.c_str());
  struct Pending {
    std::string contents;
    SaveDone done;
  };
  // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK.
  auto on_response = +[](GtkNativeDialog* dialog, int response, gpointer data) {
    // The handler takes ownership of the Pending allocated below and frees it when it returns; it
    // also releases the chooser.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // Any response other than accept, such as cancel or closing the dialog, gives a null uri and
    // is reported as a cancel.
    g_autofree char* uri = response == GTK_RESPONSE_ACCEPT
                               ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))
                               : nullptr;
    g_object_unref(dialog);
    if (!uri) return pending->done(std::nullopt, "");
    write_at(uri, pending->contents, pending->done);
  };
  auto* pending = new Pending{std::move(contents), std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace quillbin
