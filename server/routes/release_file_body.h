// A published release file as an answer's body, read a piece at a time as the client takes it,
// so a large release held by many slow downloads costs one piece each, inside the shared budget.
#pragma once

#include <cstdint>
#include <string>

#include "net/http_message.h"

namespace qb {

enum class ReleaseBody { kPut, kMissing, kTooLarge };

// Puts the file at `path` into `response`: whole when it fits one piece; otherwise its first
// piece, the rest read from the open file as the client takes them (a file replaced meanwhile
// is still sent as it was when opened). Nothing is put for a file that can't be opened, or that
// is larger than `limit` bytes.
ReleaseBody put_release_file_body(const std::string& path, uint64_t limit, HttpResponse& response);

}  // namespace qb
