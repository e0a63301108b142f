/*
 * Publishes the program as the desktop's handler of its link scheme by writing a desktop entry and
 * an icon under the user's data folder, then making the entry the default for the scheme's
 * x-scheme-handler type. register_link_handler builds the entry text with desktop_entry_text and
 * writes both files through write_if_changed, which share one failure flag. It sets the default
 * only when the entry changed or another application holds the default.
 */
#include "desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

#include "product.h"

namespace quillbin {

namespace {

std::string scheme_type() { return "x-scheme-handler/" + std::string(kLinkScheme); }

// Exec= arguments are quoted, with ", `, $ and \ escaped, as desktop entries require.
std::string quote_exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // Each of these four characters gets a backslash before it, so /opt/a$b is written as
    // "/opt/a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // In Exec= a % starts a field code, like the %u added below, so a literal % is written as %%.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// Writes `contents` unless the file already holds exactly that. True when the file changed.
bool write_if_changed(const std::string& path, const char* contents, size_t length, bool* failed) {
  g_autofree char* current = nullptr;
  gsize current_length = 0;
  // A file that can't be read counts as different and is written again.
  if (g_file_get_contents(path.c_str(), &current, &current_length, nullptr) &&
      current_length == length && memcmp(current, contents, length) == 0) {
    return false;
  }
  g_autofree char* folder = g_path_get_dirname(path.c_str());
  g_autoptr(GError) error = nullptr;
  // A folder that can't be made leaves `error` unset, hence the "no folder" text. A failure sets
  // *failed and never clears it, so one flag can collect the outcome of several writes.
  if (g_mkdir_with_parents(folder, 0755) != 0 ||
      !g_file_set_contents(path.c_str(), contents, length, &error)) {
    std::fprintf(stderr, "quillbin: cannot write %s: %s\n", path.c_str(),
                 error ? error->message : "no folder");
    *failed = true;
    return false;
  }
  return true;
}

}  // namespace

std::string desktop_entry_text(const std::string& identifier, const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(kProductName) +
         "\n"
         "Comment=" +
         std::string(kProductDescription) +
         "\n"
         "Exec=" +
         quote_exec_argument(program) +
         " %u\n"
         "Icon=" +
         identifier +
         "\n"
         "Terminal=false\n"
         "Categories=Utility;\n"
         "StartupWMClass=" +
         identifier +
         "\n"
         "MimeType=" +
         scheme_type() + ";\n";
}

void register_link_handler(const std::string& identifier, std::span<const unsigned char> icon_png) {
  // Exec= names the resolved program file, so after the program moves, the next start rewrites the
  // entry. When the link can't be read, nothing is registered.
  g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program) return;
  std::string entry_id = identifier + ".desktop";
  g_autofree char* entry_path =
      g_build_filename(g_get_user_data_dir(), "applications", entry_id.c_str(), nullptr);
  g_autofree char* icon_path = g_build_filename(g_get_user_data_dir(), "icons", "hicolor", "32x32",
                                                "apps", (identifier + ".png").c_str(), nullptr);
  std::string text = desktop_entry_text(identifier, program);
  bool failed = false;
  write_if_changed(icon_path, reinterpret_cast<const char*>(icon_png.data()), icon_png.size(),
                   &failed);
  bool entry_changed = write_if_changed(entry_path, text.data(), text.size(), &failed);
  // A failed icon write stops the registration, just as a failed entry write does.
  if (failed) return;

  g_autoptr(GAppInfo) current = g_app_info_get_default_for_type(scheme_type().c_str(), FALSE);
  // An unchanged entry that is already the default needs nothing more, so a repeat start costs one
  // lookup.
  if (!entry_changed && current && entry_id == g_app_info_get_id(current)) return;
  // By id, not by file name: the default is recorded under the entry's id.
  g_autoptr(GDesktopAppInfo) entry = g_desktop_app_info_new(entry_id.c_str());
  g_autoptr(GError) error = nullptr;
  if (!entry ||
      !g_app_info_set_as_default_for_type(G_APP_INFO(entry), scheme_type().c_str(), &error)) {
    std::fprintf(stderr, "quillbin: cannot register as the handler of %s links: %s\n",
                 std::string(kLinkScheme).c_str(),
                 error ? error->message : "unreadable desktop entry");
  }
}

}  // namespace quillbin
