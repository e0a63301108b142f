/*
 * Decodes the compiled-in PNG bytes into a pixbuf through a PNG loader, logging to stderr and
 * returning nullptr when loading fails; the returned pixbuf takes its own reference because the
 * loader is freed on return.
 */
#include "window_icon.h"

#include <cstdio>

namespace quillbin {

GdkPixbuf* load_window_icon() {
  auto png = window_icon_png();
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  g_autoptr(GError) error = nullptr;
  if (!loader || !gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    std::fprintf(stderr, "quillbin: window icon unreadable: %s\n",
                 error ? error->message : "no PNG loader");
    return nullptr;
  }
  return GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
}

}  // namespace quillbin
