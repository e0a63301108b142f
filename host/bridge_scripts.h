// The two scripts that make the native bridge in a page.
//
// The page's own world gets `window.quillbinNative`, which can only raise DOM events. A relay
// in an isolated world, which no page script can enter, turns those events into messages to
// the host's handler (registered in that world only) and carries the answers back. Both are
// injected into the top frame of asset-scheme pages only.
#pragma once

#include <string>
#include <string_view>

namespace quillbin {

inline constexpr std::string_view kBridgeWorld = "quillbin-bridge";
inline constexpr std::string_view kBridgeHandler = "quillbin";

// Defines window.quillbinNative in the page's world.
std::string bridge_page_script();

// The relay, holding this launch's secret, which every message to the handler carries.
std::string bridge_relay_script(const std::string& secret);

}  // namespace quillbin
