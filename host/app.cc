#include "app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "appearance.h"
#include "automation.h"
#include "bridge.h"
#include "desktop_entry.h"
#include "file_saver.h"
#include "links.h"
#include "main_window.h"
#include "notifications.h"
#include "opener.h"
#include "paint_mode.h"
#include "process_service.h"
#include "product.h"
#include "session_bus.h"
#include "storage.h"
#include "update/password_dialog.h"
#include "update/updater.h"
#include "web_context.h"
#include "window_icon.h"

namespace quillbin {

namespace {

constexpr unsigned kRegisterDelayMs = 2000;

struct Program {
  // The context every part is built from.
  std::string identifier;
  bool automation = false;
  InstallTarget install;
  GdkPixbuf* icon = nullptr;

  // Native services, made in this order once this start turns out to be the only instance.
  std::unique_ptr<SessionBus> bus;
  std::unique_ptr<Notifications> notifications;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Links> links;
  std::unique_ptr<Updater> updater;
  std::unique_ptr<ProcessService> process;
  std::unique_ptr<FileSaver> files;

  // The web side, made first of all (see start_web).
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;

  // The application proper, made by the first command line.
  std::unique_ptr<Bridge> bridge;
  MainWindow window;

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { g_clear_object(&view); }
};

std::vector<std::string> link_arguments(GApplicationCommandLine* command_line) {
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);  // argv[0] is the program
  return links_in(arguments);
}

// Runs in the one instance only, before its first command line.
void make_services(GApplication* app, gpointer data) {
  Program& p = *static_cast<Program*>(data);
  std::string why;
  p.bus = SessionBus::connect(&why);
  if (!p.bus)
    std::fprintf(stderr, "quillbin: no session bus (%s): no notifications or portal\n",
                 why.c_str());
  p.notifications = std::make_unique<Notifications>(p.bus.get(), p.identifier);
  p.opener = std::make_unique<Opener>(p.bus.get(), std::string(kBuildApi));
  p.links = std::make_unique<Links>();
  const char* appimage = g_getenv("APPIMAGE");
  InstallTarget install = p.install;
  install.appimage = appimage ? appimage : "";
  install.ask_password = password_dialog([&p] { return p.window.window; });
  p.updater =
      std::make_unique<Updater>(UpdaterConfig{update_endpoint(), std::string(update_public_key()),
                                              std::string(product_version()), std::move(install)});
  p.process = std::make_unique<ProcessService>([app] { g_application_quit(app); });
  p.files = std::make_unique<FileSaver>(p.bus.get(), [&p] { return p.window.window; });
  follow_desktop_appearance(p.bus.get());
}

// Before the program knows whether it is the only instance: the web processes start now, while
// it registers on the session bus and makes its services. A later start that hands its links
// over drops them before they load any page, so no page's storage is ever opened twice.
bool start_web(Program& p, std::string* error) {
  auto folders = prepare_storage(error);
  if (!folders) return false;
  p.context = make_web_context(*folders, page_assets());
  if (p.automation) serve_automation(p.context, &p.window.view);
  p.content = webkit_user_content_manager_new();
  p.view = make_main_view({p.context, p.content, p.automation});
  p.window.view = p.view;
  return true;
}

void open_window(GtkApplication* app, Program& p) {
  p.bridge = std::make_unique<Bridge>(
      Services{*p.notifications, *p.opener, *p.links, *p.updater, *p.process, *p.files});
  p.bridge->install(p.content);
  p.window = open_main_window(app, p.view, p.icon);
  p.bridge->attach(p.window.view);
  // Later, so the page's first frames don't wait for it: the registration reads every
  // desktop entry of the system to learn the current handler.
  g_timeout_add_once(
      kRegisterDelayMs,
      [](gpointer data) {
        register_link_handler(static_cast<Program*>(data)->identifier, window_icon_png());
      },
      &p);
}

// The first start opens the window with its links as the start links; a later start (sent
// here by GApplication from the second process) hands its links to the page.
int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  Program& p = *static_cast<Program*>(data);
  std::vector<std::string> links = link_arguments(command_line);
  if (p.window.window) {
    p.links->arrive(std::move(links));
    gtk_window_present(p.window.window);
    return 0;
  }
  p.links->set_start_links(std::move(links));
  open_window(GTK_APPLICATION(app), p);
  return 0;
}

// The name must be free before the new process starts, or it would find this one still
// running and hand its start over to it.
void give_up_instance_name(GApplication* app, const std::string& identifier) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
}

}  // namespace

int run_app(int argc, char** argv, std::string* error, InstallTarget install) {
  choose_paint_mode();
  Program p;
  p.install = std::move(install);
  p.identifier = application_identifier(kBuildApi);
  g_set_prgname(p.identifier.c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    *error = std::string("cannot open display") +
             (display && *display ? std::string(" ") + display : std::string());
    return 1;
  }
  p.automation = automation_requested();
  p.icon = load_window_icon();
  if (!start_web(p, error)) return 1;

  g_autoptr(GtkApplication) app =
      gtk_application_new(p.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "startup", G_CALLBACK(make_services), &p);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &p);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  if (p.process && p.process->relaunch_requested()) {
    give_up_instance_name(G_APPLICATION(app), p.identifier);
    start_program_again(error);
    return 1;
  }
  return status;
}

}  // namespace quillbin
