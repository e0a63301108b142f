/*
 * Names the records of a synced collection the same way the page does. Objects use their member
 * names, and arrays use each record's `id`, falling back to a cyrb53 hash of the record's
 * canonical JSON text. That text is built in UTF-16 code units, with members sorted by those units
 * and numbers written the way JavaScript writes them, so the hash matches the page's. Repeated
 * names in an array get a +k suffix.
 */
#include "storage/record_names.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>

namespace qb {
namespace {

using json = nlohmann::json;

// UTF-8 (the parser has checked it) as UTF-16 code units, which is what the page hashes.
std::u16string utf16_of(const std::string& text) {
  // Reserving text.size() is enough, since no UTF-8 sequence has fewer bytes than the UTF-16 units
  // it becomes.
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the count of continuation bytes and its mask keeps its payload bits;
    // example: C3 A9 gives 0x03 first, then (0x03 << 6) | 0x29 = 0xE9.
    int extra = byte < 0x80 ? 0 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
    // The bound on i + j stops at a sequence cut off by the end of the text.
    for (int j = 1; j <= extra && i + j < text.size(); ++j) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
    }
    i += extra + 1;
    // Code points above U+FFFF become a surrogate pair; example: U+1F600 leaves 0xF600, giving
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void append_ascii(std::u16string& out, std::string_view text) {
  out.append(text.begin(), text.end());
}

// A string as JSON.stringify quotes it.
void append_quoted(std::u16string& out, const std::u16string& units) {
  static constexpr std::pair<char16_t, std::string_view> kShort[] = {
      {u'"', "\\\""}, {u'\\', "\\\\"}, {u'\b', "\\b"}, {u'\f', "\\f"},
      {u'\n', "\\n"}, {u'\r', "\\r"},  {u'\t', "\\t"}};
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back(u'"');
  for (char16_t c : units) {
    auto escape = std::find_if(std::begin(kShort), std::end(kShort),
                               [c](const auto& e) { return e.first == c; });
    if (escape != std::end(kShort)) {
      append_ascii(out, escape->second);
    } else if (c < 0x20) {
      append_ascii(out, "\\u00");
      out.push_back(static_cast<char16_t>(kHex[c >> 4]));
      out.push_back(static_cast<char16_t>(kHex[c & 0xF]));
    } else {
      out.push_back(c);
    }
  }
  out.push_back(u'"');
}

// The page's canonical JSON text: JSON.stringify's, with member names sorted as JavaScript
// sorts them (by UTF-16 code units, which differs from UTF-8's byte order).
void append_canonical(std::u16string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::array: {
      out.push_back(u'[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(u',');
        append_canonical(out, v[i]);
      }
      out.push_back(u']');
      return;
    }
    case json::value_t::object: {
      std::vector<std::pair<std::u16string, const json*>> members;
      for (const auto& [name, item] : v.items()) members.emplace_back(utf16_of(name), &item);
      // Example: U+FF01 sorts after U+1F600 here, because 0xFF01 is above 0xD83D, though its UTF-8
      // bytes would sort first.
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back(u'{');
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(u',');
        append_quoted(out, members[i].first);
        out.push_back(u':');
        append_canonical(out, *members[i].second);
      }
      out.push_back(u'}');
      return;
    }
    case json::value_t::string:
      append_quoted(out, utf16_of(v.get_ref<const std::string&>()));
      return;
    case json::value_t::boolean:
      append_ascii(out, v.get<bool>() ? "true" : "false");
      return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // Every number goes through double, as JavaScript holds numbers, so integers past 2^53 are
      // rounded before they are written.
      append_ascii(out, js_number_text(v.get<double>()));
      return;
    // null and any other kind write null.
    default:
      append_ascii(out, "null");
      return;
  }
}

// cyrb53 over UTF-16 code units, in base 36: the page's hashOf.
std::string cyrb53(const std::u16string& text) {
  uint32_t h1 = 0xdeadbeef;
  uint32_t h2 = 0x41c6ce57;
  for (char16_t c : text) {
    h1 = (h1 ^ c) * 2654435761u;
    h2 = (h2 ^ c) * 1597334677u;
  }
  h1 = ((h1 ^ (h1 >> 16)) * 2246822507u) ^ ((h2 ^ (h2 >> 13)) * 3266489909u);
  h2 = ((h2 ^ (h2 >> 16)) * 2246822507u) ^ ((h1 ^ (h1 >> 13)) * 3266489909u);
  // h2's low 21 bits above h1's 32 make a 53-bit number, written in base 36 with the most
  // significant digit first; the do-while gives "0" for zero.
  uint64_t n = (static_cast<uint64_t>(h2 & 0x1FFFFF) << 32) | h1;
  std::string digits;
  do {
    digits.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  } while (n);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

std::string js_number_text(double n) {
  if (n == 0) return "0";  // -0 too
  if (n < 0) return "-" + js_number_text(-n);
  // The shortest round-trip digits d1.d2d3…e±x, read as digits × 10^(point − count).
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::scientific).ptr;
  std::string text(buf, end);
  size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // point is where the decimal point falls among the digits; example: 0.001 is "1e-03", digits
  // "1", point -2, giving "0.001"; 12.5 is "1.25e+01", point 2, giving "12.5".
  int point = std::stoi(text.substr(e + 1)) + 1;
  int count = static_cast<int>(digits.size());
  // Whole numbers up to 21 digits are written out in full with trailing zeros; 1e21 has point 22
  // and falls through to "1e+21".
  if (count <= point && point <= 21) return digits + std::string(point - count, '0');
  if (0 < point && point <= 21) return digits.substr(0, point) + "." + digits.substr(point);
  if (-6 < point && point <= 0) return "0." + std::string(-point, '0') + digits;
  // Anything else takes exponent form with one integer digit and a signed exponent; example:
  // 1.5e-7 has point -6 and gives "1.5e-7".
  int exponent = point - 1;
  std::string mantissa = count == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
  return mantissa + "e" + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
}

std::string content_name(const json& record) {
  std::u16string text;
  append_canonical(text, record);
  // Names built from content start with #.
  return "#" + cyrb53(text);
}

std::optional<std::vector<std::string>> record_names(const json& value) {
  std::vector<std::string> names;
  // An object's member names are already distinct and are used as they are.
  if (value.is_object()) {
    for (const auto& [name, record] : value.items()) names.push_back(name);
    return names;
  }
  // Any value that is neither array nor object isn't a collection.
  if (!value.is_array()) return std::nullopt;
  std::set<std::string> seen;
  std::map<std::string, int64_t> next_repeat;
  for (const auto& record : value) {
    auto id = record.is_object() ? record.find("id") : record.end();
    // A string id is its own name, and a numeric id is its JavaScript text, so 1 and 1.0 agree;
    // any other id, a missing one or a record that isn't an object is named by content.
    std::string base = !record.is_object() || id == record.end() ? content_name(record)
                       : id->is_string()                         ? id->get<std::string>()
                       : id->is_number()                         ? js_number_text(id->get<double>())
                                                                 : content_name(record);
    std::string name = base;
    // Example: ids a, a, a+1, a are named a, a+1, a+1+1, a+2.
    if (seen.count(name)) {
      // Each try either takes a name or passes one taken; a name is tried from one base only.
      int64_t& k = next_repeat.try_emplace(base, 1).first->second;
      do name = base + "+" + std::to_string(k++);
      while (seen.count(name));
    }
    seen.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace qb
