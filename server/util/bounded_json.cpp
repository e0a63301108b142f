#include "util/bounded_json.h"

#include <atomic>
#include <stdexcept>

namespace qb {
namespace {

std::atomic<int> g_max_depth{kDefaultMaxJsonDepth};

}  // namespace

// Counts brackets outside strings in one pass, without recursion. For well-formed JSON this is
// exactly the nesting depth; anything else fails to parse afterwards anyway.
bool json_nesting_within(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

void set_max_json_depth(int depth) { g_max_depth = depth; }
int max_json_depth() { return g_max_depth; }

std::optional<nlohmann::json> parse_bounded_json(std::string_view text) {
  if (!json_nesting_within(text, static_cast<size_t>(g_max_depth.load()))) return std::nullopt;
  // The parser checks UTF-8 in strings strictly (no surrogates, no overlong forms).
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

nlohmann::json parse_stored_json(std::string_view text) {
  auto parsed = parse_bounded_json(text);
  if (!parsed) throw std::runtime_error("a stored JSON value can't be read under the depth limit");
  return std::move(*parsed);
}

}  // namespace qb
