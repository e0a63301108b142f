// The password question for installing an update where the desktop has no privilege prompt:
// a modal dialog over the main window, put up on the UI thread for the installing thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "update/update_installer.h"

namespace quillbin {

inline constexpr std::string_view kPasswordTitle = "Authentication Required";
inline constexpr std::string_view kPasswordText = "Enter your password to install the update:";

// A question for InstallTarget::ask_password. Called on any thread but the UI thread, it hands
// the dialog to the default main context and blocks until the person answers; cancelling,
// closing the dialog or the window going away answers none. `parent` is called on the UI thread
// for the window the dialog stands over (may answer null).
PasswordQuestion password_dialog(std::function<GtkWindow*()> parent);

}  // namespace quillbin
