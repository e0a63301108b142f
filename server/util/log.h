// The service's log: one line per event on stderr, whole lines even from several threads.
#pragma once

#include <string_view>

namespace qb {

void log_line(std::string_view text);

}  // namespace qb
