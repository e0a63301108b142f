// The web view's process context: persistent storage, the asset scheme, the sandbox.
#pragma once

#include <webkit2/webkit2.h>

#include "asset.h"
#include "storage.h"

namespace quillbin {

// A context that keeps the page's data in `folders`, serves `assets` under the asset scheme and
// runs web processes in WebKit's sandbox.
WebKitWebContext* make_web_context(const StorageFolders& folders, AssetTable assets);

}  // namespace quillbin
