// Runs a package tool with administrator rights: through the desktop's privilege prompt
// (pkexec, answered by the session's polkit agent) or, where no agent can answer, through sudo
// with the person's password on its standard input. Blocking: call it off the UI thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "update/secret.h"

namespace quillbin {

enum class AdminResult {
  kDone,      // the tool ran with the rights and succeeded
  kRefused,   // the person cancelled, or the password or the policy said no
  kFailed,    // the tool ran with the rights and failed
  kNoPrompt,  // nothing could ask the person: no pkexec, no polkit service, or no agent
};

// What pkexec's end means: `exit_code` is its exit status, or -1 when it didn't run at all;
// `errors` is what it wrote to its standard error.
AdminResult read_pkexec_end(int exit_code, std::string_view errors);

// Runs `command` (the tool's absolute path first) through the pkexec at `pkexec`.
AdminResult run_with_pkexec(const std::string& pkexec, const std::vector<std::string>& command);

// Runs `command` through the sudo at `sudo`, with `password` as the only thing on its standard
// input. No cached credential is used, and the password never appears in an argument, the
// environment or a log.
AdminResult run_with_sudo(const std::string& sudo, const Secret& password,
                          const std::vector<std::string>& command);

}  // namespace quillbin
