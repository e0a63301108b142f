#include "main_window.h"

#include <string>

#include "product.h"

namespace quillbin {

namespace {

// The caption follows the page: the shell names the running cartridge in its title.
void follow_page_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  std::string caption = title && *title ? title : std::string(kProductName);
  gtk_window_set_title(GTK_WINDOW(window), caption.c_str());
}

// The page can't open windows: the host has one window only, and the shell opens outside
// links through the opener.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Dropping a file makes WebKit navigate the window to it; the window shows the shell only.
gboolean refuse_file_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && g_str_has_prefix(uri, "file:")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// WebKit shows a title's tooltip while the pointer rests on it and keeps it through a click, as
// the page redraws under it (a cartridge's button changing its label). A press ends it; WebKit
// turns tooltips on again once the pointer reaches another title.
gboolean hide_tooltip_on_press(GtkWidget* view, GdkEvent*, gpointer) {
  gtk_widget_set_has_tooltip(view, FALSE);
  return FALSE;
}

WebKitSettings* make_view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  return settings;
}

}  // namespace

WebKitWebView* make_main_view(const MainViewSettings& s) {
  g_autoptr(WebKitSettings) settings = make_view_settings();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", s.content, "settings",
      settings, "is-controlled-by-automation", s.automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view);
  // Zoom stays at 1: the page lays itself out for the window's width.
  webkit_web_view_set_zoom_level(view, 1.0);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_file_navigation), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(hide_tooltip_on_press), nullptr);
  // HTML rather than a URI: an empty document leaves nothing to go back to.
  webkit_web_view_load_html(view, "", nullptr);
  return view;
}

MainWindow open_main_window(GtkApplication* app, WebKitWebView* view, GdkPixbuf* icon) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), std::string(kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kStartWidth, kStartHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (icon) gtk_window_set_icon(GTK_WINDOW(window), icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(view, "notify::title", G_CALLBACK(follow_page_title), window);
  // window.close() from the page, or WebDriver ending its session, closes the window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  webkit_web_view_load_uri(view, std::string(kEntryUrl).c_str());
  gtk_widget_show_all(window);
  return {GTK_WINDOW(window), view};
}

}  // namespace quillbin
