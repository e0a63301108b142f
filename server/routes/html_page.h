// Small HTML pages the service serves itself (share page, legal texts).
#pragma once

#include <string>
#include <string_view>

#include "net/http_message.h"

namespace qb {

std::string html_escape(std::string_view text);

// What a page may embed besides itself.
enum class PageFrames { kNone, kOwnOrigin };

// A whole page around `body_html` (already escaped), with a strict CSP: no scripts at all.
// kOwnOrigin lets it frame the service's own addresses (a cartridge's demo, which its own
// sandboxing CSP and the frame's sandbox keep from scripting anything).
HttpResponse html_page(int status, const std::string& title, const std::string& body_html,
                       PageFrames frames = PageFrames::kNone);

}  // namespace qb
