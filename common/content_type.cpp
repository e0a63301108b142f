/*
 * Maps a path to a content type through one shared table that is read two ways. Both lookups take
 * the text after the last dot of the path's final segment. content_type_for lowercases it,
 * searches every row and adds a UTF-8 charset to text types. page_asset_type compares it as
 * written, and only against rows flagged as page assets. Any miss yields the octet-stream type.
 */
#include "common/content_type.h"

#include <algorithm>
#include <optional>

namespace quillbin::common {
namespace {

constexpr std::string_view kUnknown = "application/octet-stream";

struct FileType {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
  bool text;        // the service adds "; charset=utf-8"
  bool page_asset;  // the desktop program serves its page's assets as this type
};

// Each extension appears once, so the order of rows changes no answer. Exactly six rows carry the
// page-asset flag: html, js, css, json, svg and png.
constexpr FileType kFileTypes[] = {
    {"html", "text/html", true, true},
    {"htm", "text/html", true, false},
    {"js", "text/javascript", true, true},
    {"mjs", "text/javascript", true, false},
    {"css", "text/css", true, true},
    {"json", "application/json", false, true},
    {"map", "application/json", false, false},
    {"webmanifest", "application/manifest+json", false, false},
    {"txt", "text/plain", true, false},
    {"md", "text/markdown", true, false},
    {"csv", "text/csv", true, false},
    {"xml", "application/xml", false, false},
    {"svg", "image/svg+xml", false, true},
    {"png", "image/png", false, true},
    {"jpg", "image/jpeg", false, false},
    {"jpeg", "image/jpeg", false, false},
    {"gif", "image/gif", false, false},
    {"webp", "image/webp", false, false},
    {"avif", "image/avif", false, false},
    {"ico", "image/x-icon", false, false},
    {"wasm", "application/wasm", false, false},
    {"woff", "font/woff", false, false},
    {"woff2", "font/woff2", false, false},
    {"ttf", "font/ttf", false, false},
    {"otf", "font/otf", false, false},
    {"mp3", "audio/mpeg", false, false},
    {"wav", "audio/wav", false, false},
    {"ogg", "audio/ogg", false, false},
    {"mp4", "video/mp4", false, false},
    {"webm", "video/webm", false, false},
    {"pdf", "application/pdf", false, false},
    {"zip", "application/zip", false, false},
};

// What follows the last dot of the file's name (not of a folder's); nullopt when it has none.
std::optional<std::string_view> extension_of(std::string_view path) {
  // A dot in a folder name must not count: for "v1.2/readme" the name is "readme", which has no
  // dot, so there is no extension. For "archive.tar.gz" the answer is "gz", and for "notes." it is
  // an empty extension, which matches no row.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::string content_type_for(std::string_view path) {
  auto written = extension_of(path);
  if (!written) return std::string(kUnknown);
  std::string extension(*written);
  // Lowercasing lets "Logo.PNG" find the "png" row; taking each byte as unsigned char keeps bytes
  // above 127 out of tolower as negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const auto& t : kFileTypes) {
    if (t.extension == extension) {
      return t.text ? std::string(t.type) + "; charset=utf-8" : std::string(t.type);
    }
  }
  return std::string(kUnknown);
}

std::string_view page_asset_type(std::string_view path) {
  auto extension = extension_of(path);
  if (!extension) return kUnknown;
  for (const auto& t : kFileTypes) {
    // There is no case folding here, so "Logo.PNG" answers octet-stream, and so do "htm" and
    // "jpg", whose rows aren't flagged.
    if (t.page_asset && t.extension == *extension) return t.type;
  }
  return kUnknown;
}

}  // namespace quillbin::common
