#include "net/responses.h"

#include "util/bounded_json.h"

namespace qb {

HttpResponse json_response(int status, const nlohmann::json& body) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/json";
  // Whatever slipped into a message, an answer is always valid JSON: bytes that aren't UTF-8
  // become U+FFFD instead of an exception.
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

HttpResponse error_response(int status, const std::string& code, const std::string& message) {
  return json_response(status, {{"error", code}, {"message", message}});
}

HttpResponse text_response(int status, const std::string& content_type, std::string body) {
  HttpResponse r;
  r.status = status;
  r.content_type = content_type;
  r.body = std::move(body);
  return r;
}

std::optional<nlohmann::json> json_object_body(const HttpRequest& request) {
  if (request.body.empty()) return nlohmann::json::object();
  auto parsed = parse_bounded_json(request.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

HttpResponse bad_json_response() {
  return error_response(400, "bad_json",
                        "The request body must be a JSON object in UTF-8, nested at most " +
                            std::to_string(max_json_depth()) + " levels deep.");
}

}  // namespace qb
