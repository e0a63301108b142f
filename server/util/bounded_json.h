// The one way the service reads JSON that came from outside (request bodies, socket frames,
// stored values people sent): nesting is bounded before anything is built, so no recursion
// over a client's document (parsing, dump, a walk) can run the stack out; and a document from
// outside is measured before it is built, since a parsed document takes several times the
// memory of its text.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace qb {

// The deepest nesting of arrays and objects accepted (set once at start from --max-json-depth).
constexpr int kDefaultMaxJsonDepth = 64;
void set_max_json_depth(int depth);
int max_json_depth();

// Values and member names together that one document from outside may hold, unless its route
// says otherwise (set once at start from --max-json-nodes).
constexpr size_t kDefaultMaxJsonNodes = 16384;
void set_max_json_nodes(size_t nodes);
size_t max_json_nodes();

// True when no array or object in `text` nests deeper than `max_depth` (strings skipped), so
// a parser's recursion over it stays within that depth.
bool json_nesting_within(std::string_view text, size_t max_depth);

// Why a document from outside wasn't read.
enum class JsonFault {
  kNone,
  kMalformed,  // not JSON, or not UTF-8
  kTooDeep,
  kTooManyNodes,
  kNulCharacter,  // a string or member name holds U+0000, which not every storage can keep
};

// What parsing a text would build, found in one pass that builds nothing and stops at the
// first fault (so at `max_nodes` + 1 at most, or one level past the depth limit).
struct JsonShape {
  JsonFault fault = JsonFault::kNone;
  size_t nodes = 0;         // values and member names
  size_t string_bytes = 0;  // of strings and member names
};
JsonShape measure_json(std::string_view text, size_t max_nodes);

// Memory the parsed document of this shape holds, with room for what a handler derives from
// it (a value written back out as text). The cost of one node was measured with the parser
// on documents of small members, elements and strings, and rounded up.
constexpr size_t kParsedJsonNodeBytes = 80;
size_t parsed_json_bytes(const JsonShape& shape);

struct JsonReading {
  std::optional<nlohmann::json> value;  // set when `fault` is kNone
  JsonFault fault = JsonFault::kNone;
};

// A document from outside: nesting, nodes and text are checked before it is built.
JsonReading read_outside_json(std::string_view text, size_t max_nodes);
// A document that measure_json already found without fault: only building it is left.
JsonReading read_measured_json(std::string_view text);

// The parsed document; nullopt for bad JSON, invalid UTF-8 in it, or deeper nesting than the
// limit. For text the service wrote or checked already (stored values, its own bus).
std::optional<nlohmann::json> parse_bounded_json(std::string_view text);

// JSON the service stored after reading it with parse_bounded_json, read back under the same
// bound. Throws std::runtime_error when it can't be read (the depth limit was lowered since).
nlohmann::json parse_stored_json(std::string_view text);

}  // namespace qb
