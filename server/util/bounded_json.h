// The one way the service reads JSON that came from outside (request bodies, socket frames,
// stored values people sent): nesting is bounded before anything is built, so no recursion
// over a client's document (parsing, dump, a walk) can run the stack out.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace qb {

// The deepest nesting of arrays and objects accepted (set once at start from --max-json-depth).
constexpr int kDefaultMaxJsonDepth = 64;
void set_max_json_depth(int depth);
int max_json_depth();

// True when no array or object in `text` nests deeper than `max_depth` (strings skipped), so
// a parser's recursion over it stays within that depth.
bool json_nesting_within(std::string_view text, size_t max_depth);

// The parsed document; nullopt for bad JSON, invalid UTF-8 in it, or deeper nesting than the
// limit.
std::optional<nlohmann::json> parse_bounded_json(std::string_view text);

// JSON the service stored after reading it with parse_bounded_json, read back under the same
// bound. Throws std::runtime_error when it can't be read (the depth limit was lowered since).
nlohmann::json parse_stored_json(std::string_view text);

}  // namespace qb
