// The exact text a device signs for one request: six lines joined by "\n", no final newline:
// "quillbin-v1", the method, the path with its query as the request line carries it, the
// time in Unix seconds, the nonce, and the SHA-256 of the body in lower-case hex.
#pragma once

#include <string>
#include <string_view>

namespace qb {

std::string signed_message(std::string_view method, std::string_view target, std::string_view time,
                           std::string_view nonce, std::string_view body);

}  // namespace qb
