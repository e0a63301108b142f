// The CPU-painting choice: taken only when every graphics device is a software rasterizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paint_mode.h"

namespace {

constexpr const char* kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
constexpr const char* kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";

TEST(PaintMode, OnlySoftwareRendering) {
  struct Case {
    const char* what;
    std::vector<std::string> devices;
    bool software_only;
  } cases[] = {
      {"the software rasterizer alone", {kSoftware}, true},
      {"a GPU next to the software rasterizer", {kGpu, kSoftware}, false},
      {"a GPU alone", {kGpu}, false},
      {"no device known: nothing to go by", {}, false},
      {"a device without extensions", {""}, false},
      {"a longer name that merely starts like the software one",
       {"EGL_MESA_device_software_x"},
       false},
      {"the software one last in its list",
       {"EGL_EXT_device_drm_render_node EGL_MESA_device_software"},
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quillbin::only_software_rendering(c.devices), c.software_only) << c.what;
  }
}

}  // namespace
