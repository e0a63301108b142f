// The permission set: which pages may reach native services, and which operations they may call.
#pragma once

#include <string>
#include <string_view>

namespace quillbin {

// True for pages of the asset scheme (quillbin-app://localhost/...), the only ones granted
// native services. Pages from any other origin get none.
bool is_asset_page(std::string_view uri);

// The bridge operations the main window's page may call.
bool is_granted(std::string_view operation);

// The refusal of an operation that isn't granted, e.g. "window.set_background_color not allowed".
std::string not_allowed(std::string_view operation);

}  // namespace quillbin
