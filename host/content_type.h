// The content type each asset is served with, from its extension.
#pragma once

#include <string_view>

namespace quillbin {

// The standard type of the path's extension; "application/octet-stream" for any other.
constexpr std::string_view content_type_for(std::string_view path) {
  constexpr struct {
    std::string_view extension, type;
  } kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
  };
  for (const auto& t : kTypes) {
    if (path.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace quillbin
