// The states the service keeps (plans, roles, statuses) are enums in the code and short texts in
// the store and on the wire. Each enum lists every value with its text once, in a StateTexts
// specialization beside it; to_text and from_text are the only ways between the two, so a text
// can't be misspelt in one place and a value can't be left out of another.
//
// from_text answers nullopt for a text that names no value (exact match: no trimming, no case
// folding). Whoever reads the text decides what that means: storage treats it as damage
// (stored_state.h), a route as a request to refuse.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qb {

// Specialized for each state enum E with
//   static constexpr std::array<std::pair<E, std::string_view>, N> all{...};
// listing every value once, in the enum's order.
template <typename E>
struct StateTexts;

template <typename E>
concept StateEnum = requires {
  StateTexts<E>::all;
};

template <StateEnum E>
constexpr std::string_view to_text(E value) {
  for (const auto& [v, text] : StateTexts<E>::all) {
    if (v == value) return text;
  }
  return {};  // only for a value cast from outside the enum
}

template <StateEnum E>
constexpr std::optional<E> from_text(std::string_view text) {
  for (const auto& [v, t] : StateTexts<E>::all) {
    if (t == text) return v;
  }
  return std::nullopt;
}

// Every text, quoted, for a message that says what may be sent: "\"ai\" or \"agent\"".
template <StateEnum E>
std::string quoted_texts() {
  std::string out;
  const auto& all = StateTexts<E>::all;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += i + 1 == all.size() ? " or " : ", ";
    out += "\"" + std::string(all[i].second) + "\"";
  }
  return out;
}

}  // namespace qb
