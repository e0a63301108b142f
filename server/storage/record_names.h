// The names by which devices and the service know the records of a synced collection, so that
// each side's stamps ({live: {name: ms}, gone: {name: ms}}) mean the same records on the other.
// The page (web/sync.js) names records the same way; a change here is a change of both.
//   - an object of records: its member names;
//   - an array: a record's `id` when it is a string, or a number written as JavaScript writes
//     it (so 1, 1.0 and "1" are one name); any other record, and one whose id is neither, is
//     named "#" and a 53-bit hash (cyrb53, in base 36) of its content as canonical JSON text;
//   - a name an earlier record of the array already has: "name+1", then "+2" and so on,
//     skipping names taken, so names stay short however often one repeats.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// The names of a collection's records in order; nullopt when `value` isn't a collection.
std::optional<std::vector<std::string>> record_names(const nlohmann::json& value);

// A number as JavaScript's String(n) writes it: the shortest digits that read back as the same
// double, "1e+21" past 1e21, "1e-7" below 1e-6, "0" for -0.
std::string js_number_text(double n);

// The name a record without a usable id goes by: "#" and the hash of its canonical JSON text
// (member names in order of their UTF-16 code units, strings escaped as JSON.stringify does),
// hashed over UTF-16 code units as the page does.
std::string content_name(const nlohmann::json& record);

}  // namespace qb
