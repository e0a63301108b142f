// States at the store's edge. Reading one back: a text that names no value wasn't written by
// this service, so the stored data is damaged (not a reason to guess or to try again). Asking
// for several in SQL: the list is built from the rule in the enum's header, so a query can't
// keep an older idea of, say, which edits are running.
#pragma once

#include <string>
#include <string_view>

#include "storage/state_text.h"
#include "storage/storage_error.h"

namespace qb {

template <StateEnum E>
E stored_state(std::string_view text) {
  if (auto value = from_text<E>(text)) return *value;
  throw StorageDamaged("the store holds an unknown state \"" + std::string(text) + "\"");
}

// The texts of the values for which `wanted` holds, in the enum's order, as an SQL list for
// IN: "('queued', 'working')". The texts are the service's own, never quoted themselves.
template <StateEnum E, typename Wanted>
std::string sql_state_list(Wanted wanted) {
  std::string list;
  for (const auto& [value, text] : StateTexts<E>::all) {
    if (!wanted(value)) continue;
    list += list.empty() ? "('" : ", '";
    list += text;
    list += "'";
  }
  return list + ")";
}

}  // namespace qb
