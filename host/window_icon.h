// The 32x32 window icon, compiled in from icons/32x32.png.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>

namespace quillbin {

// The PNG's bytes (generated source).
std::span<const unsigned char> window_icon_png();

// The icon as an image, or nullptr if it can't be decoded (the window then goes without).
GdkPixbuf* load_window_icon();

}  // namespace quillbin
