// Where the web processes paint the page's tiles: on the GPU (WebKit's default) or on the CPU.
#pragma once

#include <string>
#include <vector>

namespace quillbin {

// True when every graphics device is a software rasterizer, going by each device's EGL
// extension list; false when there is none to go by (nothing known, so nothing changed).
bool only_software_rendering(const std::vector<std::string>& device_extensions);

// On a machine whose only GL is a software rasterizer (no GPU driver, a virtual machine, a
// remote or virtual display), painting "on the GPU" means having LLVM compile shaders for the
// CPU before the first frame, which takes seconds; Skia's own CPU painting is faster there.
// With a real GPU nothing changes, and a setting the user made is kept. Call before anything
// starts a thread or a web process: it sets the environment the web processes inherit.
void choose_paint_mode();

}  // namespace quillbin
