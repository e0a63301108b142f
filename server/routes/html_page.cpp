/*
 * Escapes text for HTML and wraps a body in a whole page with fixed inline styles and security
 * headers. html_page escapes only the title, so callers must escape any text they put into
 * body_html themselves, with html_escape.
 */
#include "routes/html_page.h"

namespace qb {

// Replaces the five characters that are special in HTML text and quoted attributes, so a<b gives
// a&lt;b. All other bytes, including UTF-8 sequences, are copied unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

HttpResponse html_page(int status, const std::string& title, const std::string& body_html,
                       PageFrames frames) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      html_escape(title) +
      "</title><style>"
      "body{font:16px/1.5 system-ui,sans-serif;max-width:40rem;margin:2rem auto;padding:0 1rem;"
      "color:#222;background:#fff}h1{font-size:1.6rem}a{color:#b4461a}"
      ".icon{width:96px;height:96px;border-radius:22px}.muted{color:#666}"
      ".demo{display:block;width:100%;height:640px;border:0;border-radius:18px;"
      "box-shadow:0 10px 40px rgba(0,0,0,.15);margin:1.5rem 0}"
      "a.button{display:inline-block;padding:.6rem 1.2rem;border-radius:10px;background:#b4461a;"
      "color:#fff;text-decoration:none;font-weight:600}"
      "@media (prefers-color-scheme:dark){body{color:#eee;background:#161616}a{color:#f08a5d}"
      ".muted{color:#aaa}}</style></head><body>\n" +
      body_html + "\n</body></html>\n";
  // frame-ancestors 'none' keeps these pages out of other sites' frames, whatever value frames
  // has.
  r.set_header(
      "Content-Security-Policy",
      std::string("default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; "
                  "form-action 'none'; frame-ancestors 'none'") +
          (frames == PageFrames::kOwnOrigin ? "; frame-src 'self'" : ""));
  // Stops browsers from treating the body as anything but the declared HTML.
  r.set_header("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace qb
