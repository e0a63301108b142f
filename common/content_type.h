// The content type of a file, from its name's extension: one table for the desktop program
// and the service. The two answer differently, and each keeps its answer:
// - the service knows every type in the table, reads the extension in any case, and names
//   the character set of text (UTF-8: everything it serves as text is);
// - the desktop program serves its page's assets as the types of the six extensions a page
//   is made of, written in lower case, without a character set; anything else it serves as
//   "application/octet-stream", which no frame runs or shows as a page.
#pragma once

#include <string>
#include <string_view>

namespace quillbin::common {

// The service's type for a file it serves: "application/octet-stream" for anything unknown;
// text types carry "; charset=utf-8".
std::string content_type_for(std::string_view path);

// The desktop program's type for one of its page assets: one of .html, .js, .css, .json, .svg
// and .png exactly as written; "application/octet-stream" for any other.
std::string_view page_asset_type(std::string_view path);

}  // namespace quillbin::common
