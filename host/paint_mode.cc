/*
 * Decides before start-up whether the web processes paint on the CPU. It asks EGL, without opening
 * any display, for each graphics device's extension list, and sets the environment variable the
 * web processes read only when every listed device reports the software extension.
 */
#include "paint_mode.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include <string_view>

namespace quillbin {

namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr int kMaxDevices = 16;

bool has_extension(const std::string& list, std::string_view name) {
  // Matches whole space-separated names only: "EGL_EXT_device_query" inside
  // "EGL_EXT_device_query_name" is skipped because an underscore, not a space, follows it.
  for (size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) {
    bool starts = at == 0 || list[at - 1] == ' ';
    bool ends = at + name.size() == list.size() || list[at + name.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// The EGL extension list of every graphics device; empty when EGL can't enumerate them.
// Enumerating loads no driver, so it costs a few milliseconds.
std::vector<std::string> device_extension_lists() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !has_extension(client, "EGL_EXT_device_enumeration") ||
      !has_extension(client, "EGL_EXT_device_query")) {
    return {};
  }
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLDeviceEXT devices[kMaxDevices];
  EGLint count = 0;
  // At most kMaxDevices devices are read; a missing entry point or a failed query yields an empty
  // list, which counts as knowing nothing.
  if (!query_devices || !device_string || !query_devices(kMaxDevices, devices, &count)) return {};
  std::vector<std::string> lists;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = device_string(devices[i], EGL_EXTENSIONS);
    lists.emplace_back(extensions ? extensions : "");
  }
  return lists;
}

}  // namespace

bool only_software_rendering(const std::vector<std::string>& device_extensions) {
  if (device_extensions.empty()) return false;
  for (const std::string& list : device_extensions) {
    if (!has_extension(list, "EGL_MESA_device_software")) return false;
  }
  return true;
}

void choose_paint_mode() {
  // A value already present, whatever it is, is kept as the user's choice.
  if (g_getenv(kCpuPainting)) return;
  if (only_software_rendering(device_extension_lists())) g_setenv(kCpuPainting, "1", FALSE);
}

}  // namespace quillbin
