// Lets WebKit's WebDriver (WebKitWebDriver) drive the real main window, for tests only:
// the program allows it when started with QUILLBIN_AUTOMATION=1 in its environment.
#pragma once

#include <webkit2/webkit2.h>

namespace quillbin {

// True when the environment asks for automation.
bool automation_requested();

// Answers WebDriver's sessions on `context` with the main window's view. Call before any view
// exists; `view` is read when a session starts, so it may be set later.
void serve_automation(WebKitWebContext* context, WebKitWebView** view);

}  // namespace quillbin
