// Serves the compiled page assets to the web view under quillbin-app://localhost/.
#pragma once

#include <webkit2/webkit2.h>

#include "asset.h"

namespace quillbin {

// Registers the scheme on `context` as a secure, CORS-enabled scheme, so its pages are secure
// contexts with the origin quillbin-app://localhost. `table` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, AssetTable table);

}  // namespace quillbin
