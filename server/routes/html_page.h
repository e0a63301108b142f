// Small HTML pages the service serves itself (share page, legal texts).
#pragma once

#include <string>
#include <string_view>

#include "net/http_message.h"

namespace qb {

std::string html_escape(std::string_view text);

// A whole page around `body_html` (already escaped), with a strict CSP: no scripts at all.
HttpResponse html_page(int status, const std::string& title, const std::string& body_html);

}  // namespace qb
