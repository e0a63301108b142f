/*
 * Adds up the open files the settings need, reads the soft limit from the process's limits file,
 * and phrases a warning naming how many connections fit when the limit falls short.
 */
#include "open_files.h"

#include <fstream>
#include <sstream>

namespace qb {

size_t open_files_needed(size_t max_connections, size_t db_connections) {
  return max_connections + db_connections + kFilesBesideConnections;
}

std::optional<size_t> open_file_limit() {
  std::ifstream limits("/proc/self/limits");
  std::string line;
  while (std::getline(limits, line)) {
    // Only the line starting with that label counts; the first field after the label is the soft
    // limit, the hard one follows.
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(sizeof("Max open files") - 1));
    std::string soft;
    fields >> soft;
    size_t value = 0;
    if (soft.empty() || soft.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;  // "unlimited"
    }
    std::istringstream(soft) >> value;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> open_file_warning(size_t max_connections, size_t needed,
                                             size_t allowed) {
  if (allowed >= needed) return std::nullopt;
  size_t beside = needed - max_connections;
  // Example: 1000 connections needing 1100 files leaves 100 beside them; with 1024 allowed, about
  // 924 connections fit.
  size_t fit = allowed > beside ? allowed - beside : 0;
  return "warning: --max-connections " + std::to_string(max_connections) + " needs " +
         std::to_string(needed) + " open files, but this process may open only " +
         std::to_string(allowed) + " (ulimit -n), so connections past about " +
         std::to_string(fit) +
         " will fail. Raise the limit (LimitNOFILE= in a systemd unit) or lower "
         "--max-connections.";
}

}  // namespace qb
