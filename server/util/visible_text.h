// Text from people, made safe to print on an operator's terminal: nothing in it may move the
// cursor, reorder what follows it (bidirectional overrides) or hide itself.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// `text` with every control character (C0, DEL, C1), bidirectional control, invisible
// separator and byte that isn't UTF-8 written out visibly as \uXXXX (\xNN for a stray byte);
// everything else as it is.
std::string visible_text(std::string_view text);

}  // namespace qb
