// Where the updater asks for a newer version.
#pragma once

#include <string>
#include <string_view>

namespace quillbin {

// "{{target}}", "{{arch}}" and "{{current_version}}" replaced by the values, both as written and
// in their percent-encoded form ("%7B%7Btarget%7D%7D"), in case the braces were encoded on the way.
std::string fill_update_endpoint(std::string_view endpoint, std::string_view target,
                                 std::string_view arch, std::string_view current_version);

// Updates come over https only; plain http is accepted for this machine's own loopback (a
// local service while developing, the tests).
bool is_update_address(std::string_view url);

}  // namespace quillbin
