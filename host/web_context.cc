#include "web_context.h"

#include "asset_scheme.h"

namespace quillbin {

WebKitWebContext* make_web_context(const StorageFolders& folders, AssetTable assets) {
  g_autoptr(WebKitWebsiteDataManager) data =
      webkit_website_data_manager_new("base-data-directory", folders.data.c_str(),
                                      "base-cache-directory", folders.cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // Cartridges are other people's code; the web processes must not see the user's files.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context, assets);
  return context;
}

}  // namespace quillbin
