#include "admin/admin_command.h"

#include <algorithm>
#include <ostream>

#include "config.h"

namespace qb {
namespace {

void usage(std::ostream& err) {
  err << "Usage: quillbin-server admin COMMAND [--data DIR]\n";
  for (const auto& c : admin_commands()) err << "  " << c.usage << "\n";
}

}  // namespace

const std::vector<AdminCommand>& admin_commands() {
  static const std::vector<AdminCommand> commands = [] {
    std::vector<AdminCommand> all;
    add_release_admin(all);
    return all;
  }();
  return commands;
}

int run_admin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) {
    usage(err);
    return 2;
  }
  auto command = std::find_if(admin_commands().begin(), admin_commands().end(),
                              [&](const AdminCommand& c) { return c.group == args[0] && c.verb == args[1]; });
  if (command == admin_commands().end()) {
    err << "quillbin-server: unknown admin command \"" << args[0] << " " << args[1] << "\"\n";
    usage(err);
    return 2;
  }
  AdminArgs parsed;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.rfind("--", 0) != 0) {
      parsed.positional.push_back(word);
      continue;
    }
    // "--name VALUE", or "--name=VALUE" for a value that itself begins with "--".
    std::string name = word.substr(2), value;
    size_t equals = name.find('=');
    bool inline_value = equals != std::string::npos;
    if (inline_value) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    bool known = name == "data" || std::find(command->options.begin(), command->options.end(), name) !=
                                       command->options.end();
    bool has_value = inline_value || (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0);
    if (!known || !has_value) {
      err << "quillbin-server: " << (known ? "option --" + name + " needs a value" : "unknown option --" + name)
          << "\n  usage: " << command->usage << "\n";
      return 2;
    }
    if (!inline_value) value = args[++i];
    (name == "data" ? parsed.data_dir : parsed.options[name]) = value;
  }
  if (parsed.positional.size() != command->positional) {
    err << "quillbin-server: usage: " << command->usage << "\n";
    return 2;
  }
  if (parsed.data_dir.empty()) parsed.data_dir = default_data_dir();
  return command->run(parsed, out, err);
}

}  // namespace qb
