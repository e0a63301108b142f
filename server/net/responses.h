// Building answers: JSON bodies and the error envelope {error, message}.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "net/http_message.h"

namespace qb {

HttpResponse json_response(int status, const nlohmann::json& body);

// `code` is stable for programs; `message` is a sentence a person can read.
HttpResponse error_response(int status, const std::string& code, const std::string& message);

HttpResponse text_response(int status, const std::string& content_type, std::string body);

// The JSON object of a request body, read within its bounds (util/bounded_json.h); nullopt
// for anything else (bad JSON, too deep, too many values, a U+0000 in a text, not an object).
// An empty body counts as an empty object.
std::optional<nlohmann::json> json_object_body(const HttpRequest& request);

// The refusal of a body json_object_body didn't read, saying why.
HttpResponse bad_json_response(const HttpRequest& request);

// A JSON body that holds more values and member names than `max_nodes`.
HttpResponse too_many_json_nodes_response(size_t max_nodes);

}  // namespace qb
