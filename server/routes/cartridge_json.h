// The cloud cartridge record, and the record of a change asked for in the Studio, as the
// shell reads them.
#pragma once

#include <nlohmann/json.hpp>

#include "storage/records.h"

namespace qb {

// A cartridge leaves the cloud after this long without being opened.
constexpr int64_t kCartridgeIdleMs = 183LL * 24 * 3600 * 1000;

nlohmann::json cartridge_json(const Cartridge& cartridge);

// "/icons/{id}/{version}.svg", unsigned; empty when the current version has no icon.
std::string icon_url(const Cartridge& cartridge);

nlohmann::json edit_json(const Edit& edit);

}  // namespace qb
