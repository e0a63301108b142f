/*
 * Parses the admin command line by hand, opens the data folder's SQLite storage, and then either
 * prints the open reports or takes down or restores one cartridge. A bad command line answers 2
 * with the usage, a missing cartridge or an unusable folder answers 1, and success answers 0.
 */
#include "admin.h"

#include <nlohmann/json.hpp>

#include "config.h"
#include "storage/sqlite_storage.h"
#include "util/clock.h"
#include "util/text_rules.h"

namespace qb {
namespace {

// The limit that the usage text below states as 500 characters.
constexpr long kMaxReason = 500;

const char* kUsage =
    "usage: quillbin-server admin [--data DIR] reports\n"
    "       quillbin-server admin [--data DIR] take-down CARTRIDGE_ID --reason TEXT\n"
    "       quillbin-server admin [--data DIR] restore CARTRIDGE_ID\n";

int usage(std::FILE* err, const std::string& problem) {
  std::fprintf(err, "quillbin-server admin: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// One line per open report: id, time, cartridge, reason, room and the details as JSON text.
void print_reports(SqliteStorage& storage, std::FILE* out) {
  auto reports = storage.open_reports();
  if (reports.empty()) std::fputs("No open reports.\n", out);
  for (const auto& r : reports) {
    auto c = storage.find_cartridge(r.cartridge_id);
    // The cartridge name is written as a JSON string, so quotes and line breaks can't split the
    // line; a cartridge that no longer exists shows as "".
    std::string line = r.id + "  " + format_time(r.created_at) + "  " + r.cartridge_id + " " +
                       nlohmann::json(c ? c->name : "").dump() + "  " + r.reason +
                       (r.room_id ? "  room " + *r.room_id : "") + "  " +
                       nlohmann::json(r.details).dump();
    std::fprintf(out, "%s\n", line.c_str());
  }
}

}  // namespace

int run_admin(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string data_dir, reason;
  bool has_reason = false;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    // Both options take the next word as their value, so a value may begin with "--"; when an
    // option is given twice, the later value wins.
    if (args[i] == "--data" || args[i] == "--reason") {
      if (i + 1 >= args.size()) return usage(err, "option " + args[i] + " wants a value");
      bool is_reason = args[i] == "--reason";
      (is_reason ? reason : data_dir) = args[i + 1];
      has_reason = has_reason || is_reason;
      ++i;
    } else if (args[i].rfind("--", 0) == 0) {
      return usage(err, "unknown option \"" + args[i] + "\"");
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.empty()) return usage(err, "which command?");
  const std::string& command = words[0];
  bool wants_id = command == "take-down" || command == "restore";
  if (command != "reports" && !wants_id) return usage(err, "unknown command \"" + command + "\"");
  // For example, "take-down ID" has 2 words and "reports" has 1.
  if (words.size() != (wants_id ? 2u : 1u)) return usage(err, "wrong number of words for " + command);
  if (command == "take-down" &&
      (!has_reason || reason.empty() || !is_acceptable_name(reason, kMaxReason))) {
    return usage(err, "take-down wants --reason: one line of at most 500 characters, shown to the owner");
  }
  // Any --reason, even an empty one, is refused outside take-down.
  if (has_reason && command != "take-down") return usage(err, "--reason belongs to take-down");
  if (data_dir.empty()) data_dir = default_data_dir();

  try {
    // Storage is opened only once the command line is valid, so a bad line never touches the data
    // folder; any exception from opening or from the queries lands in the catch below.
    SqliteStorage storage(data_dir, now_ms(), SqliteStorage::Journal::kLeaveAlone);
    if (command == "reports") {
      print_reports(storage, out);
      return 0;
    }
    const std::string& id = words[1];
    bool found = command == "take-down" ? storage.take_down(id, reason, now_ms()) : storage.restore(id);
    if (!found) {
      std::fprintf(err, "quillbin-server admin: there's no cartridge %s\n", id.c_str());
      return 1;
    }
    std::fprintf(out, "%s %s, with its copies.\n", id.c_str(),
                 command == "take-down" ? "taken down" : "restored");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(err, "quillbin-server admin: data folder %s is not usable: %s\n", data_dir.c_str(), e.what());
    return 1;
  }
}

}  // namespace qb
