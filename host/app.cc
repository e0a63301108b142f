#include "app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "main_window.h"
#include "product.h"
#include "storage.h"
#include "web_context.h"
#include "window_icon.h"

namespace quillbin {

namespace {

struct Program {
  std::string identifier = application_identifier(kBuildApi);
  bool automation = false;
  GdkPixbuf* icon = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  MainWindow window;
  std::string error;
};

bool automation_requested() {
  const char* value = std::getenv("QUILLBIN_AUTOMATION");
  return value && std::string_view(value) == "1";
}

// The first start builds the window; a later one only brings it forward.
bool open_window(GtkApplication* app, Program& p) {
  auto folders = prepare_storage(&p.error);
  if (!folders) return false;
  p.context = make_web_context(*folders, page_assets(), p.automation);
  p.content = webkit_user_content_manager_new();
  p.window = open_main_window(app, {p.context, p.content, p.icon, p.automation});
  return true;
}

int on_command_line(GApplication* app, GApplicationCommandLine*, gpointer data) {
  Program& p = *static_cast<Program*>(data);
  if (p.window.window) {
    gtk_window_present(p.window.window);
    return 0;
  }
  if (!open_window(GTK_APPLICATION(app), p)) {
    g_application_quit(app);
    return 1;
  }
  return 0;
}

}  // namespace

int run_app(int argc, char** argv, std::string* error) {
  const std::string identifier = application_identifier(kBuildApi);
  g_set_prgname(identifier.c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    *error = std::string("cannot open display") + (display && *display ? std::string(" ") + display : std::string());
    return 1;
  }
  Program p;
  p.automation = automation_requested();
  p.icon = load_window_icon();

  g_autoptr(GtkApplication) app = gtk_application_new(p.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &p);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  if (!p.error.empty()) *error = p.error;
  return status;
}

}  // namespace quillbin
