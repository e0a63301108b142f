/*
 * Helpers on the request and response types: linear header lookups, target splitting and
 * query-parameter extraction.
 */
#include "net/http_message.h"

#include "util/encoding.h"

namespace qb {

const std::string& HttpRequest::header(const std::string& name) const {
  // The function-local static lets header() return a reference even when nothing matches. Names
  // are compared exactly, so callers must pass lower case.
  static const std::string kEmpty;
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return kEmpty;
}

bool HttpRequest::has_header(const std::string& name) const {
  for (const auto& kv : headers) {
    if (kv.first == name) return true;
  }
  return false;
}

// Replaces the value of the first header with this name in place, keeping its position; otherwise
// it appends a new one.
void HttpResponse::set_header(const std::string& name, const std::string& value) {
  for (auto& kv : headers) {
    if (kv.first == name) {
      kv.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void split_target(HttpRequest& request) {
  size_t q = request.target.find('?');
  // With no "?", substr(0, npos) takes the whole target.
  request.path = request.target.substr(0, q);
  request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
}

std::optional<std::string> query_param(const std::string& query, const std::string& name) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    std::string_view pair(query.data() + at, amp - at);
    // A pair matches only as name=value. A bare name, or a longer name that shares the prefix
    // (ids=1 when asking for id), is skipped. The first match wins, and + becomes a space before
    // percent-decoding.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      std::string raw(pair.substr(name.size() + 1));
      for (char& c : raw) {
        if (c == '+') c = ' ';
      }
      return percent_decode(raw);
    }
    at = amp + 1;
  }
  return std::nullopt;
}

}  // namespace qb
