// Everything the service keeps about one person, as the readable JSON of their data export.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "storage/storage.h"

namespace qb {

// The person's record, devices, cartridges with their versions' file lists, synced data,
// blocks, the reports they sent and their places on the publishing wait-list. Throws
// StorageError when the person isn't there.
nlohmann::json person_export(Storage& storage, const std::string& person_id, int64_t now_ms);

}  // namespace qb
