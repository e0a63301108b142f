#include "update/admin_rights.h"

#include <glib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace quillbin {

namespace {

// pkexec's exit statuses of its own: the person dismissed the prompt; anything else that
// stopped it (not authorised, no agent, no polkit service), each told apart on standard error.
constexpr int kPkexecDismissed = 126, kPkexecStopped = 127;
// What sudo's shell says once sudo let it run: until then nothing reaches standard output.
constexpr std::string_view kAuthorized = "authorized\n";

// Away from any terminal the program was started from: no tool may ask its question there,
// where nobody looks, instead of failing over to the dialog.
void leave_terminal(gpointer) { setsid(); }

std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A socket rather than a pipe, so a tool that ended early can't kill us with SIGPIPE.
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads at most `limit` bytes until end of file; the rest is drained and dropped.
std::string read_up_to(int fd, size_t limit) {
  std::string text;
  char chunk[256];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(chunk, std::min(static_cast<size_t>(n), limit - std::min(limit, text.size())));
  }
}

int exit_code_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace

AdminResult read_pkexec_end(int exit_code, std::string_view errors) {
  if (exit_code < 0) return AdminResult::kNoPrompt;
  if (exit_code == 0) return AdminResult::kDone;
  if (exit_code == kPkexecDismissed) return AdminResult::kRefused;
  if (exit_code != kPkexecStopped) return AdminResult::kFailed;
  // Not translated by pkexec, so these read the same in every locale.
  for (std::string_view no_prompt : {"No authentication agent found", "Error getting authority"}) {
    if (errors.find(no_prompt) != std::string_view::npos) return AdminResult::kNoPrompt;
  }
  for (std::string_view refused : {"Not authorized", "Request dismissed"}) {
    if (errors.find(refused) != std::string_view::npos) return AdminResult::kRefused;
  }
  return AdminResult::kFailed;
}

AdminResult run_with_pkexec(const std::string& pkexec, const std::vector<std::string>& command) {
  // Without its own agent pkexec says so when the session has none, instead of trying to ask
  // on a terminal.
  std::vector<std::string> args{pkexec, "--disable-internal-agent"};
  args.insert(args.end(), command.begin(), command.end());
  auto argv = argv_of(args);
  g_autofree char* errors = nullptr;
  int status = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, leave_terminal, nullptr,
                    nullptr, &errors, &status, &error)) {
    return read_pkexec_end(-1, "");
  }
  // The tool's own messages pass through here too; they belong in the program's log.
  if (errors && *errors) std::fputs(errors, stderr);
  return read_pkexec_end(exit_code_of(status), errors ? errors : "");
}

AdminResult run_with_sudo(const std::string& sudo, const Secret& password,
                          const std::vector<std::string>& command) {
  // -k: a credential cached by an earlier sudo is not used, so the password typed now decides;
  // -p '': no prompt text mixed into the log. The shell in between tells, on standard output,
  // that sudo let it run; the tool's own output goes to standard error. So a refusal and a
  // tool that failed are told apart whatever their exit statuses. The tool reads nothing: a
  // sudo that needed no password (a rule without one) leaves it unread, and no tool gets it.
  std::vector<std::string> args{sudo,      "-S", "-k",
                                "-p",      "",   "--",
                                "/bin/sh", "-c", "echo authorized; exec \"$@\" </dev/null >&2",
                                "sh"};
  args.insert(args.end(), command.begin(), command.end());
  auto argv = argv_of(args);
  int input[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return AdminResult::kFailed;
  GPid pid = 0;
  int output = -1;
  g_autoptr(GError) error = nullptr;
  bool spawned = g_spawn_async_with_pipes_and_fds(
      nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, leave_terminal, nullptr, input[1],
      -1, -1, nullptr, nullptr, 0, &pid, nullptr, &output, nullptr, &error);
  close(input[1]);
  if (!spawned) {
    close(input[0]);
    return AdminResult::kFailed;
  }
  // One line, then the end of input: sudo gets one try and the tool reads nothing more.
  if (send_all(input[0], password.view())) send_all(input[0], "\n");
  close(input[0]);
  bool authorized = read_up_to(output, kAuthorized.size()) == kAuthorized;
  close(output);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid);
  if (!authorized) return AdminResult::kRefused;
  return exit_code_of(status) == 0 ? AdminResult::kDone : AdminResult::kFailed;
}

}  // namespace quillbin
