// The one window, `main`, and the web view that fills it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillbin {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct MainWindowSettings {
  WebKitWebContext* context;
  WebKitUserContentManager* content;  // carries the bridge scripts
  GdkPixbuf* icon;                    // may be null
  bool automation;                    // the view is driven by WebDriver
};

// Makes the window (1100x760, never smaller than 360x520, title "Quillbin") with its view,
// shows it and loads the shell page. The window belongs to `app`; closing it ends the program.
MainWindow open_main_window(GtkApplication* app, const MainWindowSettings& settings);

}  // namespace quillbin
