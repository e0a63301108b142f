// The program: one instance a user, one window, native services for its page.
#pragma once

#include <string>

#include "update/update_installer.h"

namespace quillbin {

// Runs the program until its window closes. A second start hands its links to the running
// instance and returns. Returns the exit status; when the program can't run, returns non-zero
// with `error` describing why. `install` names the tools an update is installed with; the
// running AppImage and the password question are filled in here.
int run_app(int argc, char** argv, std::string* error, InstallTarget install = {});

}  // namespace quillbin
