#include "asset_scheme.h"

#include <string>

#include "asset_table.h"
#include "product.h"

namespace quillbin {

namespace {

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

// Runs on the UI thread for every request of the scheme. Assets are small, so decompressing
// on the spot is cheaper than keeping a second, decompressed copy in memory.
void serve(WebKitURISchemeRequest* request, gpointer table_data) {
  const AssetTable& table = *static_cast<const AssetTable*>(table_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  if (!host || std::string_view(host) != kAssetHost) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, std::string("no such page: ") + uri);
    return;
  }
  const Asset* asset = resolve_asset(table, g_uri_get_path(parsed));
  if (!asset) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, std::string("no such page: ") + uri);
    return;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    fail_request(request, G_IO_ERROR_INVALID_DATA, "damaged asset " + std::string(asset->path));
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  g_autoptr(GBytes) body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  std::string type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // Without headers of its own a scheme's response shows the page no Content-Type at all.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length",
                              std::to_string(g_bytes_get_size(body)).c_str());
  // Cartridges run in sandboxed frames with an opaque origin; like the service's copies of the
  // same public files, the assets may be fetched and imported as modules from there.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, AssetTable table) {
  std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, new AssetTable(table),
                                         [](gpointer t) { delete static_cast<AssetTable*>(t); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillbin
