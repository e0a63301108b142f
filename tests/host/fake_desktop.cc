// The desktop services a test machine lacks, for the desktop tests: a notification daemon
// (org.freedesktop.Notifications) and the parts of the desktop portal the program uses
// (org.freedesktop.portal.Desktop: OpenURI, Settings, FileChooser.SaveFile), on the session bus
// the test started.
//
// It prints one JSON object a line on stdout: {"ready":true} once it owns both names, then one
// line for each call it gets. It reads commands on stdin: "color-scheme N" changes the
// appearance setting and emits SettingChanged, as the portal does; "save cancel" makes the next
// save dialogs answer as cancelled, "save accept" (the start) as if the person pressed Save on
// the name and folder the program suggested.
#include <dbus/dbus.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Object path of the Settings and FileChooser interfaces and of the SettingChanged signal; request
// handles are built below it.
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// The value Read and ReadOne answer and SettingChanged carries; it stays 0 until a "color-scheme
// N" command arrives.
dbus_uint32_t color_scheme = 0;
// Incremented before use, so the first notification's id is 1.
dbus_uint32_t last_notification = 0;
// Set by the stdin save commands; it applies to every later SaveFile until the other command
// arrives.
bool cancel_saves = false;
// Numbers the tokens made for SaveFile calls that pass no handle_token.
unsigned last_request = 0;

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* c = text ? text : ""; *c; ++c) {
    unsigned char ch = *c;
    if (ch == '"' || ch == '\\') out += '\\', out += ch;
    else if (ch < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", ch);
      out += escape;
    } else out += ch;
  }
  return out + "\"";
}

void print_line(const std::string& line) {
  // Flushing after each line lets a test reading the pipe see each event at once instead of when
  // the buffer fills.
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void reply_error(DBusConnection* bus, DBusMessage* call, const char* name, const char* message) {
  DBusMessage* reply = dbus_message_new_error(call, name, message);
  dbus_connection_send(bus, reply, nullptr);
  dbus_message_unref(reply);
}

// A variant holding a uint32, wrapped `depth` times.
void append_scheme(DBusMessageIter* args, int depth) {
  DBusMessageIter variant;
  // Depth 1 writes v(u) and depth 2 writes v(v(u)): each level opens a variant and recurses inside
  // it.
  const char* signature = depth == 1 ? "u" : "v";
  dbus_message_iter_open_container(args, DBUS_TYPE_VARIANT, signature, &variant);
  if (depth == 1) dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &color_scheme);
  else append_scheme(&variant, depth - 1);
  dbus_message_iter_close_container(args, &variant);
}

void on_notify(DBusConnection* bus, DBusMessage* call) {
  const char *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
  dbus_uint32_t replaces = 0;
  DBusMessageIter args;
  dbus_message_iter_init(call, &args);
  // The signature is checked before any get_basic call, so each read finds the type it expects;
  // only the four strings are logged.
  if (std::strcmp(dbus_message_get_signature(call), "susssasa{sv}i") != 0) {
    reply_error(bus, call, DBUS_ERROR_INVALID_ARGS, "Notify takes susssasa{sv}i");
    return;
  }
  dbus_message_iter_get_basic(&args, &app_name);
  dbus_message_iter_next(&args);
  dbus_message_iter_get_basic(&args, &replaces);
  dbus_message_iter_next(&args);
  dbus_message_iter_get_basic(&args, &app_icon);
  dbus_message_iter_next(&args);
  dbus_message_iter_get_basic(&args, &summary);
  dbus_message_iter_next(&args);
  dbus_message_iter_get_basic(&args, &body);
  print_line("{\"call\":\"Notify\",\"app_name\":" + json_string(app_name) +
             ",\"app_icon\":" + json_string(app_icon) + ",\"summary\":" + json_string(summary) +
             ",\"body\":" + json_string(body) + "}");
  DBusMessage* reply = dbus_message_new_method_return(call);
  // Every call gets a fresh id, even one that asks to replace an earlier notification.
  dbus_uint32_t id = ++last_notification;
  dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
  dbus_connection_send(bus, reply, nullptr);
  dbus_message_unref(reply);
}

void on_open_uri(DBusConnection* bus, DBusMessage* call) {
  const char *parent = nullptr, *uri = nullptr;
  if (std::strcmp(dbus_message_get_signature(call), "ssa{sv}") != 0) {
    reply_error(bus, call, DBUS_ERROR_INVALID_ARGS, "OpenURI takes ssa{sv}");
    return;
  }
  DBusMessageIter args;
  dbus_message_iter_init(call, &args);
  dbus_message_iter_get_basic(&args, &parent);
  dbus_message_iter_next(&args);
  dbus_message_iter_get_basic(&args, &uri);
  print_line("{\"call\":\"OpenURI\",\"uri\":" + json_string(uri) + "}");
  DBusMessage* reply = dbus_message_new_method_return(call);
  // OpenURI answers with this fixed request handle and no Response signal.
  const char* handle = "/org/freedesktop/portal/desktop/request/1_1/t";
  dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
  dbus_connection_send(bus, reply, nullptr);
  dbus_message_unref(reply);
}

// The string and byte-string options of an a{sv}, as SaveFile's handle_token, current_name and
// current_folder (bytes ending in a NUL).
std::string option(DBusMessageIter* options, const char* wanted) {
  // Walks the dict entries for the key named wanted; an entry with that key but neither type is
  // passed over and the search goes on, and a missing key gives "".
  DBusMessageIter entries;
  dbus_message_iter_recurse(options, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entries)) {
    DBusMessageIter entry, variant;
    dbus_message_iter_recurse(&entries, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    if (std::strcmp(key, wanted) != 0) continue;
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
      const char* text = nullptr;
      dbus_message_iter_get_basic(&variant, &text);
      return text;
    }
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY) {
      DBusMessageIter bytes;
      dbus_message_iter_recurse(&variant, &bytes);
      const char* data = nullptr;
      int n = 0;
      dbus_message_iter_get_fixed_array(&bytes, &data, &n);
      // One trailing NUL is dropped, so the bytes "/tmp\0" give "/tmp".
      return std::string(data, n > 0 && data[n - 1] == '\0' ? n - 1 : n);
    }
  }
  return {};
}

// Answers at once with the request's handle, then, as the person would, with its Response:
// the suggested file in the suggested folder, or cancelled.
void on_save_file(DBusConnection* bus, DBusMessage* call) {
  if (std::strcmp(dbus_message_get_signature(call), "ssa{sv}") != 0) {
    reply_error(bus, call, DBUS_ERROR_INVALID_ARGS, "SaveFile takes ssa{sv}");
    return;
  }
  const char *parent = nullptr, *title = nullptr;
  DBusMessageIter args;
  dbus_message_iter_init(call, &args);
  dbus_message_iter_get_basic(&args, &parent);
  dbus_message_iter_next(&args);
  dbus_message_iter_get_basic(&args, &title);
  dbus_message_iter_next(&args);
  // args now stands on the third argument, the options dict.
  std::string token = option(&args, "handle_token");
  std::string name = option(&args, "current_name");
  std::string folder = option(&args, "current_folder");
  print_line("{\"call\":\"SaveFile\",\"title\":" + json_string(title) + ",\"handle_token\":" +
             json_string(token.c_str()) + ",\"current_name\":" + json_string(name.c_str()) +
             ",\"current_folder\":" + json_string(folder.c_str()) + "}");

  // The handle uses the caller's unique name without its ":" and with dots as underscores, e.g.
  // ":1.42" gives .../request/1_42/TOKEN, the path a portal client computes and subscribes to
  // before it calls.
  std::string sender = dbus_message_get_sender(call) + 1;  // without the ":"
  for (char& c : sender) c = c == '.' ? '_' : c;
  // Without a handle_token from the caller, tokens run t1, t2 and so on.
  if (token.empty()) token = "t" + std::to_string(++last_request);
  std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  DBusMessage* reply = dbus_message_new_method_return(call);
  const char* handle_c = handle.c_str();
  dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle_c, DBUS_TYPE_INVALID);
  dbus_connection_send(bus, reply, nullptr);
  dbus_message_unref(reply);

  // The Response is sent right after the method reply and only to the caller: code 0 with the
  // file's URI, or 1 for cancelled.
  DBusMessage* response =
      dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
  dbus_message_set_destination(response, dbus_message_get_sender(call));
  dbus_uint32_t code = cancel_saves ? 1 : 0;
  std::string uri = "file://" + folder + "/" + name;
  const char* key = "uris";
  const char* uri_c = uri.c_str();
  DBusMessageIter out, results, entry, variant, uris;
  dbus_message_iter_init_append(response, &out);
  dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &code);
  dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
  // When cancelled, the results dict is sent empty.
  if (!cancel_saves) {
    dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
    dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri_c);
    dbus_message_iter_close_container(&variant, &uris);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&results, &entry);
  }
  dbus_message_iter_close_container(&out, &results);
  dbus_connection_send(bus, response, nullptr);
  dbus_message_unref(response);
}

void on_settings_read(DBusConnection* bus, DBusMessage* call, bool one) {
  const char *ns = nullptr, *key = nullptr;
  // ReadOne and Read both take a namespace and a key; one picks which of the two is logged and how
  // deeply the answer is wrapped.
  if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key,
                             DBUS_TYPE_INVALID)) {
    reply_error(bus, call, DBUS_ERROR_INVALID_ARGS, "Read takes ss");
    return;
  }
  // The call is logged before the key is checked, so tests also see lookups of settings the fake
  // does not know.
  print_line(std::string("{\"call\":\"") + (one ? "ReadOne" : "Read") +
             "\",\"namespace\":" + json_string(ns) + ",\"key\":" + json_string(key) + "}");
  // Only the appearance color-scheme is known; anything else answers NotFound.
  if (std::strcmp(ns, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
    reply_error(bus, call, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    return;
  }
  DBusMessage* reply = dbus_message_new_method_return(call);
  DBusMessageIter args;
  dbus_message_iter_init_append(reply, &args);
  append_scheme(&args, one ? 1 : 2);  // Read wraps the value in a second variant
  dbus_connection_send(bus, reply, nullptr);
  dbus_message_unref(reply);
}

void set_color_scheme(DBusConnection* bus, dbus_uint32_t value) {
  // The stored value changes first, so a Read after the signal agrees with it; the signal is
  // flushed at once instead of waiting for the loop.
  color_scheme = value;
  DBusMessage* signal =
      dbus_message_new_signal(kPortalPath, "org.freedesktop.portal.Settings", "SettingChanged");
  const char* ns = "org.freedesktop.appearance";
  const char* key = "color-scheme";
  DBusMessageIter args;
  dbus_message_iter_init_append(signal, &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &ns);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &key);
  append_scheme(&args, 1);
  dbus_connection_send(bus, signal, nullptr);
  dbus_connection_flush(bus);
  dbus_message_unref(signal);
  print_line("{\"emitted\":\"SettingChanged\",\"value\":" + std::to_string(value) + "}");
}

void handle(DBusConnection* bus, DBusMessage* message) {
  // Signals, replies and errors that reach this connection are ignored.
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  if (dbus_message_is_method_call(message, "org.freedesktop.Notifications", "Notify")) {
    on_notify(bus, message);
  } else if (dbus_message_is_method_call(message, "org.freedesktop.Notifications",
                                         "GetCapabilities")) {
    DBusMessage* reply = dbus_message_new_method_return(message);
    const char* caps[] = {"body"};
    const char** list = caps;
    // GetCapabilities advertises "body" alone.
    dbus_message_append_args(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list, 1, DBUS_TYPE_INVALID);
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
  } else if (dbus_message_is_method_call(message, "org.freedesktop.Notifications",
                                         "GetServerInformation")) {
    DBusMessage* reply = dbus_message_new_method_return(message);
    const char *name = "fake-desktop", *vendor = "tests", *version = "1", *protocol_version = "1.2";
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &vendor,
                             DBUS_TYPE_STRING, &version, DBUS_TYPE_STRING, &protocol_version,
                             DBUS_TYPE_INVALID);
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
  } else if (dbus_message_is_method_call(message, "org.freedesktop.portal.OpenURI", "OpenURI")) {
    on_open_uri(bus, message);
  } else if (dbus_message_is_method_call(message, "org.freedesktop.portal.FileChooser",
                                         "SaveFile")) {
    on_save_file(bus, message);
  } else if (dbus_message_is_method_call(message, "org.freedesktop.portal.Settings", "ReadOne")) {
    on_settings_read(bus, message, true);
  } else if (dbus_message_is_method_call(message, "org.freedesktop.portal.Settings", "Read")) {
    on_settings_read(bus, message, false);
  } else {
    reply_error(bus, message, DBUS_ERROR_UNKNOWN_METHOD, "not offered by the fake desktop");
  }
}

bool own(DBusConnection* bus, const char* name) {
  DBusError error;
  dbus_error_init(&error);
  // With DO_NOT_QUEUE, a name another process holds fails at once instead of queueing; only
  // becoming primary owner counts as success, so even an already-owner reply gives false.
  int result = dbus_bus_request_name(bus, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
  if (dbus_error_is_set(&error)) {
    std::fprintf(stderr, "fake_desktop: %s\n", error.message);
    dbus_error_free(&error);
  }
  return result == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
}

// Reads whole lines from stdin without blocking the bus; false once stdin is closed.
bool read_commands(DBusConnection* bus, std::string& buffer) {
  char chunk[256];
  ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, n);
  for (size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
    std::string line = buffer.substr(0, end);
    unsigned value = 0;
    // sscanf also accepts text after the number, so "color-scheme 1x" sets 1.
    if (std::sscanf(line.c_str(), "color-scheme %u", &value) == 1) set_color_scheme(bus, value);
    if (line == "save cancel" || line == "save accept") cancel_saves = line == "save cancel";
  }
  return true;
}

}  // namespace

int main() {
  DBusError error;
  dbus_error_init(&error);
  // Fails when the environment names no reachable session bus.
  DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (!bus) {
    std::fprintf(stderr, "fake_desktop: no session bus: %s\n", error.message);
    return 1;
  }
  // Both names must be owned before ready is printed, since a test waits for that line before it
  // calls.
  if (!own(bus, "org.freedesktop.Notifications") || !own(bus, "org.freedesktop.portal.Desktop"))
    return 1;
  print_line("{\"ready\":true}");

  std::string commands;
  bool stdin_open = true;
  while (true) {
    int fd = -1;
    dbus_connection_get_unix_fd(bus, &fd);
    // Once stdin is closed its slot gets fd -1, which poll skips, so the loop does not spin on the
    // hangup.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stdin_open ? STDIN_FILENO : -1, POLLIN, 0}};
    // The 200 ms timeout bounds each wait; the bus is serviced after every wake-up or timeout.
    poll(fds, 2, 200);
    if (fds[1].revents) stdin_open = read_commands(bus, commands);
    // With a zero timeout this does pending I/O without blocking and returns false once the
    // connection is gone, which ends the program with 0.
    if (!dbus_connection_read_write(bus, 0)) return 0;  // the bus went away
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      handle(bus, message);
      dbus_message_unref(message);
    }
    // Sends the replies and signals the handlers queued.
    dbus_connection_flush(bus);
  }
}
