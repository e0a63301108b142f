// The desktop program as the update's password test runs it: this machine has no polkit agent
// and no administrator with a password, so the privilege and package tools an update is
// installed with are the test's stand-ins, named by QUILLBIN_TEST_PKEXEC, QUILLBIN_TEST_SUDO and
// QUILLBIN_TEST_APT_GET. Built for the tests only: the real program takes its tools from fixed
// system paths.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app.h"

namespace {

void take(std::string& tool, const char* variable) {
  if (const char* path = std::getenv(variable)) tool = path;
}

}  // namespace

int main(int argc, char** argv) {
  quillbin::InstallTarget tools;
  take(tools.pkexec, "QUILLBIN_TEST_PKEXEC");
  take(tools.sudo, "QUILLBIN_TEST_SUDO");
  take(tools.apt_get, "QUILLBIN_TEST_APT_GET");
  std::string error;
  int status = quillbin::run_app(argc, argv, &error, tools);
  if (!error.empty()) {
    std::fprintf(stderr, "error while running Quillbin: %s\n", error.c_str());
    return status != 0 ? status : 1;
  }
  return status;
}
