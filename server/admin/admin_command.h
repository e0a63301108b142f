// `quillbin-server admin COMMAND ...`: what an operator does to a service's data from a
// shell, beside the running service. One table of commands; each resource adds its own.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace qb {

struct AdminArgs {
  std::string data_dir;                        // --data, else the service's default folder
  std::vector<std::string> positional;         // the plain words after the command's name
  std::map<std::string, std::string> options;  // "--name VALUE" pairs, names without the dashes
};

struct AdminCommand {
  std::string group, verb;           // "release" "add"; a command of one word has no verb
  std::string usage;                 // one line: "release add FILE --version V --notes TEXT"
  std::vector<std::string> options;  // the options it takes (besides --data)
  size_t positional = 0;             // how many plain arguments it wants
  std::function<int(const AdminArgs&, std::ostream& out, std::ostream& err)> run;
};

// Every admin command the service knows.
const std::vector<AdminCommand>& admin_commands();

// Runs the command `args` names (the words after "admin", options anywhere among them);
// answers the exit status: 0 done, 1 failed, 2 a command line that doesn't read (then the
// usage is written to `err`).
int run_admin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The commands of each resource, listed by admin_commands().
void add_release_admin(std::vector<AdminCommand>& commands);
void add_report_admin(std::vector<AdminCommand>& commands);
void add_migrate_admin(std::vector<AdminCommand>& commands);

}  // namespace qb
