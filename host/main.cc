// Quillbin's desktop program. It takes no options; `quillbin://` links on the command line
// are handed to the page.
#include <cstdio>
#include <string>

#include "app.h"

int main(int argc, char** argv) {
  std::string error;
  int status = quillbin::run_app(argc, argv, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "error while running Quillbin: %s\n", error.c_str());
    return status != 0 ? status : 1;
  }
  return status;
}
