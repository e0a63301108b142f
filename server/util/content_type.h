// The content type of a served file, from its name's extension.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// "application/octet-stream" for anything unknown; text types carry charset=utf-8.
std::string content_type_for(std::string_view path);

}  // namespace qb
