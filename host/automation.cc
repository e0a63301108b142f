/*
 * Lets a WebDriver session drive the program's single window. serve_automation allows automation
 * on the context. When a session starts, it gets the product's application info, and every
 * create-web-view request is answered with whatever the shared view pointer holds at that moment.
 */
#include "automation.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "product.h"

namespace quillbin {

namespace {

// WebDriver asks for a browsing context; the answer is always the one window there is.
WebKitWebView* main_view_for_session(WebKitAutomationSession*, gpointer view) {
  // Read through the pointer at request time, so the answer is null if the view hasn't been set
  // yet.
  return *static_cast<WebKitWebView**>(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(main_view_for_session), view);
}

}  // namespace

bool automation_requested() {
  const char* value = std::getenv("QUILLBIN_AUTOMATION");
  // Only the exact value "1" counts; "true" or "yes" leave automation off.
  return value && std::string_view(value) == "1";
}

void serve_automation(WebKitWebContext* context, WebKitWebView** view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

}  // namespace quillbin
