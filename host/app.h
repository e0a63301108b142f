// The program: one instance a user, one window, native services for its page.
#pragma once

#include <string>

namespace quillbin {

// Runs the program until its window closes. A second start hands its links to the running
// instance and returns. Returns the exit status; when the program can't run, returns non-zero
// with `error` describing why.
int run_app(int argc, char** argv, std::string* error);

}  // namespace quillbin
