#include "util/bounded_json.h"

#include <atomic>
#include <stdexcept>

namespace qb {
namespace {

std::atomic<int> g_max_depth{kDefaultMaxJsonDepth};
std::atomic<size_t> g_max_nodes{kDefaultMaxJsonNodes};

// Counts what the parser would build and stops at the first fault: returning false ends a
// SAX parse at once, before the rest of the text is read.
class ShapeCounter : public nlohmann::json_sax<nlohmann::json> {
 public:
  ShapeCounter(size_t max_nodes, size_t max_depth) : max_nodes_(max_nodes), max_depth_(max_depth) {}
  JsonShape shape;

  bool null() override { return node(); }
  bool boolean(bool) override { return node(); }
  bool number_integer(number_integer_t) override { return node(); }
  bool number_unsigned(number_unsigned_t) override { return node(); }
  bool number_float(number_float_t, const string_t&) override { return node(); }
  bool string(string_t& text) override { return node() && text_node(text); }
  bool binary(binary_t&) override { return fail(JsonFault::kMalformed); }
  bool start_object(std::size_t) override { return node() && nest(); }
  bool key(string_t& name) override { return node() && text_node(name); }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return node() && nest(); }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail(JsonFault::kMalformed);
  }

 private:
  bool fail(JsonFault fault) {
    if (shape.fault == JsonFault::kNone) shape.fault = fault;
    return false;
  }
  bool node() { return ++shape.nodes <= max_nodes_ || fail(JsonFault::kTooManyNodes); }
  bool nest() { return ++depth_ <= max_depth_ || fail(JsonFault::kTooDeep); }
  bool text_node(const string_t& text) {
    shape.string_bytes += text.size();
    return text.find('\0') == string_t::npos || fail(JsonFault::kNulCharacter);
  }

  size_t max_nodes_;
  size_t max_depth_;
  size_t depth_ = 0;
};

// The parser takes a NUL byte for the end of its input, so "{}\0" and anything after it would
// read as "{}" while the rest of the service (the nesting check, a signature) sees every byte.
// No JSON text holds one: even inside a string it must be written "\u0000".
bool holds_nul_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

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
void set_max_json_nodes(size_t nodes) { g_max_nodes = nodes; }
size_t max_json_nodes() { return g_max_nodes; }

JsonShape measure_json(std::string_view text, size_t max_nodes) {
  if (holds_nul_byte(text)) return JsonShape{JsonFault::kMalformed};
  // The SAX parser keeps its own nesting on the heap, so a deep text can't run the stack out
  // here; the depth is still refused first, as everywhere else.
  ShapeCounter counter(max_nodes, static_cast<size_t>(g_max_depth.load()));
  // The parser checks UTF-8 in strings strictly (no surrogates, no overlong forms).
  if (!nlohmann::json::sax_parse(text, &counter) && counter.shape.fault == JsonFault::kNone) {
    counter.shape.fault = JsonFault::kMalformed;
  }
  return counter.shape;
}

size_t parsed_json_bytes(const JsonShape& shape) {
  // The strings' own bytes once more: a handler may write a value back out as text.
  return shape.nodes * kParsedJsonNodeBytes + 2 * shape.string_bytes;
}

JsonReading read_outside_json(std::string_view text, size_t max_nodes) {
  if (JsonShape shape = measure_json(text, max_nodes); shape.fault != JsonFault::kNone) {
    return {std::nullopt, shape.fault};
  }
  return read_measured_json(text);
}

JsonReading read_measured_json(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return {std::nullopt, JsonFault::kMalformed};
  return {std::move(parsed), JsonFault::kNone};
}

std::optional<nlohmann::json> parse_bounded_json(std::string_view text) {
  if (holds_nul_byte(text) || !json_nesting_within(text, static_cast<size_t>(g_max_depth.load())))
    return std::nullopt;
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
