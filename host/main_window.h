// The one window, `main`, and the web view that fills it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillbin {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct MainViewSettings {
  WebKitWebContext* context;
  WebKitUserContentManager* content;  // carries the bridge scripts
  bool automation;                    // the view is driven by WebDriver
};

// The shell's web view, not in a window yet (the caller owns the reference). It starts with an
// empty page, which starts WebKit's processes: they take long (the sandbox, then graphics and
// fonts), so they are better started before the rest of the program is made.
WebKitWebView* make_main_view(const MainViewSettings& settings);

// Puts `view` in the window (1100x760, never smaller than 360x520, title "Quillbin"), shows it
// and loads the shell page. The window belongs to `app`; closing it ends the program. `icon` may
// be null.
MainWindow open_main_window(GtkApplication* app, WebKitWebView* view, GdkPixbuf* icon);

}  // namespace quillbin
