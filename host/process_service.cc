#include "process_service.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillbin {

void ProcessService::relaunch() {
  if (relaunch_) return;
  relaunch_ = true;
  quit_();
}

void start_program_again(std::string* error) {
  // Running as an AppImage, the program file is the AppImage (an update replaced it), not the
  // binary inside its mount, which goes away with this process.
  if (const char* appimage = g_getenv("APPIMAGE"); appimage && *appimage) {
    std::string path = appimage;
    char* argv[] = {path.data(), nullptr};
    execv(path.c_str(), argv);
    *error = "cannot start " + path + " again: " + std::strerror(errno);
    return;
  }
  g_autoptr(GError) failure = nullptr;
  g_autofree char* target = g_file_read_link("/proc/self/exe", &failure);
  if (!target) {
    *error = std::string("cannot find the program file: ") + failure->message;
    return;
  }
  // An update replaces the file while we run; the kernel then marks the old one as deleted.
  std::string path = target;
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  char* argv[] = {path.data(), nullptr};
  execv(path.c_str(), argv);
  *error = "cannot start " + path + " again: " + std::strerror(errno);
}

}  // namespace quillbin
