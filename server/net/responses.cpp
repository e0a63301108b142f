/*
 * Builds the service's JSON, error and text answers, and reads a request's JSON object body. A
 * body the session has already measured is read without counting its nodes again. Any other body
 * is read under the route's node bound, or the default bound when the request carries none.
 */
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

namespace {

// Zero means the route set no bound, so the default bound applies.
size_t nodes_allowed(const HttpRequest& request) {
  return request.max_json_nodes ? request.max_json_nodes : max_json_nodes();
}

}  // namespace

std::optional<nlohmann::json> json_object_body(const HttpRequest& request) {
  // An empty body counts as an object with no members, so a request without a body still reads as
  // valid.
  if (request.body.empty()) return nlohmann::json::object();
  auto read = request.json_measured ? read_measured_json(request.body)
                                    : read_outside_json(request.body, nodes_allowed(request));
  // Valid JSON that isn't an object is refused the same way as JSON that can't be read.
  if (!read.value || !read.value->is_object()) return std::nullopt;
  return std::move(read.value);
}

HttpResponse bad_json_response(const HttpRequest& request) {
  // Read again only to say why: the refusal is rare, the reading cheap.
  switch (read_outside_json(request.body, nodes_allowed(request)).fault) {
    case JsonFault::kTooManyNodes:
      return too_many_json_nodes_response(nodes_allowed(request));
    case JsonFault::kNulCharacter:
      return error_response(
          400, "bad_text",
          "A text in this request holds a character that can't be stored (U+0000).");
    // Any other fault gets the general bad_json answer.
    default:
      return error_response(400, "bad_json",
                            "The request body must be a JSON object in UTF-8, nested at most " +
                                std::to_string(max_json_depth()) + " levels deep.");
  }
}

// Status 413, the same as an oversized body, and the message states the bound that applied.
HttpResponse too_many_json_nodes_response(size_t max_nodes) {
  return error_response(413, "too_many_values",
                        "The request body holds too many values: at most " +
                            std::to_string(max_nodes) +
                            " values and member names together here. Send less at once.");
}

}  // namespace qb
