#include "util/log.h"

#include <unistd.h>

#include <string>

#include "util/clock.h"

namespace qb {

void log_line(std::string_view text) {
  // One write per line: POSIX keeps a single write to a pipe of this size in one piece.
  std::string line = format_time(now_ms());
  line += ' ';
  line += text;
  line += '\n';
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace qb
