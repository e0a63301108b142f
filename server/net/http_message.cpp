#include "net/http_message.h"

namespace qb {

const std::string& HttpRequest::header(const std::string& name) const {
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
  request.path = request.target.substr(0, q);
  request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
}

}  // namespace qb
