// The program's icon (host/icons/icon.ico), compiled into the service so that its pages have
// their icon whatever folders it runs with.
#pragma once

#include <string_view>

namespace qb {

// The bytes of the .ico file.
std::string_view favicon_ico();

}  // namespace qb
