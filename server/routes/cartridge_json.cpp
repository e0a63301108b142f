/*
 * Turns cartridge and edit records into the JSON objects that responses carry. Times go through
 * format_time, and optional fields are added only when present. leaves_at is computed as
 * last_used_at plus kCartridgeIdleMs, so marking a cartridge used moves it later.
 */
#include "routes/cartridge_json.h"

#include "util/clock.h"

namespace qb {

std::string icon_url(const Cartridge& c) {
  // Version 0 means nothing was uploaded. Otherwise, id "c_x" at version 3 gives
  // "/icons/c_x/3.svg".
  if (c.version == 0 || !c.has_icon) return "";
  return "/icons/" + c.id + "/" + std::to_string(c.version) + ".svg";
}

nlohmann::json cartridge_json(const Cartridge& c) {
  nlohmann::json j = {
      {"id", c.id},
      {"name", c.name},
      {"version", c.version},
      {"size_bytes", c.size_bytes},
      {"created_at", format_time(c.created_at)},
      {"last_used_at", format_time(c.last_used_at)},
      {"leaves_at", format_time(c.last_used_at + kCartridgeIdleMs)},
  };
  if (auto url = icon_url(c); !url.empty()) j["icon_url"] = url;
  if (c.copied_from) j["copied_from"] = *c.copied_from;
  if (c.taken_down_at) {
    j["taken_down_at"] = format_time(*c.taken_down_at);
    // A reason is written only beside a take-down time.
    if (c.takedown_reason) j["takedown_reason"] = *c.takedown_reason;
  }
  return j;
}

nlohmann::json edit_json(const Edit& e) {
  nlohmann::json j = {
      {"id", e.id},
      {"prompt", e.prompt},
      {"brain", to_text(e.brain)},
      {"status", to_text(e.status)},
      {"log", e.log},
      {"base_version", e.base_version},
      {"created_at", format_time(e.created_at)},
      {"updated_at", format_time(e.updated_at)},
  };
  if (!e.summary.empty()) j["summary"] = e.summary;
  if (!e.error.empty()) j["error"] = e.error;
  // draft_version appears only once the edit has one.
  if (e.draft_version) j["draft_version"] = *e.draft_version;
  return j;
}

}  // namespace qb
