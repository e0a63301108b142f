/*
 * Dispatches `admin` command lines over a table built once from each resource's add_*_admin
 * function. run_admin first splits options from plain words. It then picks the command whose one-
 * or two-word name matches the longest prefix of the words, checks the options and the number of
 * plain words against that command, and only then calls its run.
 */
#include "admin/admin_command.h"

#include <algorithm>
#include <ostream>

#include "config.h"

namespace qb {
namespace {

void usage(std::ostream& err) {
  err << "usage: quillbin-server admin [--data DIR] COMMAND\n";
  for (const auto& c : admin_commands()) err << "  " << c.usage << "\n";
}

std::string name_of(const AdminCommand& c) {
  return c.verb.empty() ? c.group : c.group + " " + c.verb;
}

// How many of `words` name the command, or 0 when they don't begin with its name.
size_t name_length(const AdminCommand& c, const std::vector<std::string>& words) {
  if (words.empty() || words[0] != c.group) return 0;
  if (c.verb.empty()) return 1;
  // For example, for "release add" the words "release add f" give 2, and "release list" gives 0.
  return words.size() > 1 && words[1] == c.verb ? 2 : 0;
}

}  // namespace

const std::vector<AdminCommand>& admin_commands() {
  // Built on first use and shared afterwards; the table's order is the order in which the usage
  // lists the commands.
  static const std::vector<AdminCommand> commands = [] {
    std::vector<AdminCommand> all;
    add_report_admin(all);
    add_release_admin(all);
    add_migrate_admin(all);
    return all;
  }();
  return commands;
}

int run_admin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Options first, wherever they stand: "--name VALUE", or "--name=VALUE" for a value that
  // itself begins with "--". Every option takes a value.
  std::vector<std::string> words;
  std::map<std::string, std::string> options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.rfind("--", 0) != 0) {
      words.push_back(word);
      continue;
    }
    std::string name = word.substr(2), value;
    if (size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
      value = args[++i];
    } else {
      err << "quillbin-server admin: option --" << name << " needs a value\n";
      usage(err);
      return 2;
    }
    // When an option is given twice, the later value wins.
    options[name] = value;
  }

  const AdminCommand* command = nullptr;
  size_t name_words = 0;
  for (const auto& c : admin_commands()) {
    // Only a longer match replaces the one already found, so among equal lengths the first listed
    // wins.
    if (size_t n = name_length(c, words); n > name_words) {
      command = &c;
      name_words = n;
    }
  }
  if (!command) {
    // Commands are at most two words long; name what was asked as far as that.
    std::string asked = words.empty() ? "" : words[0] + (words.size() > 1 ? " " + words[1] : "");
    err << "quillbin-server admin: "
        << (words.empty() ? "which command?" : "unknown admin command \"" + asked + "\"") << "\n";
    usage(err);
    return 2;
  }

  AdminArgs parsed;
  parsed.positional.assign(words.begin() + static_cast<long>(name_words), words.end());
  // Every command accepts --data; any other option must be listed by the command, or the line is
  // refused without running anything.
  for (auto& [name, value] : options) {
    if (name == "data") {
      parsed.data_dir = value;
    } else if (std::find(command->options.begin(), command->options.end(), name) !=
               command->options.end()) {
      parsed.options[name] = value;
    } else {
      err << "quillbin-server admin: unknown option --" << name << " for " << name_of(*command)
          << "\n  usage: " << command->usage << "\n";
      return 2;
    }
  }
  if (parsed.positional.size() != command->positional) {
    err << "quillbin-server admin: wrong number of words for " << name_of(*command)
        << "\n  usage: " << command->usage << "\n";
    return 2;
  }
  // The default folder is looked up only after the line has been accepted.
  if (parsed.data_dir.empty()) parsed.data_dir = default_data_dir();
  return command->run(parsed, out, err);
}

}  // namespace qb
