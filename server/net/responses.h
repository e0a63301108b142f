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

// The JSON object of a request body, read with parse_bounded_json (util/bounded_json.h);
// nullopt for anything else (bad JSON, too deep, not an object). An empty body counts as an
// empty object.
std::optional<nlohmann::json> json_object_body(const HttpRequest& request);

// The common refusal for a body that isn't a JSON object.
HttpResponse bad_json_response();

}  // namespace qb
