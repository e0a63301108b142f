// What a person's Studio may hold at once (--person-max-drafts, --person-max-draft-bytes):
// changes running or waiting as drafts, and the unpacked bytes of their drafts. Drafts also
// count toward everything the person keeps (--person-max-bytes). The sentences are shown to
// people as they are.
#pragma once

#include <optional>
#include <string>

#include "config.h"
#include "storage/cartridge_store.h"
#include "storage/edit_store.h"

namespace qb {

// Why the person can't ask for another change now, or nullopt when they can.
std::optional<std::string> edit_refusal(const Config& config, EditStore& edits,
                                        const std::string& person_id);

// Why a draft of `adding` unpacked bytes can't be stored for the person, or nullopt.
std::optional<std::string> draft_refusal(const Config& config, EditStore& edits,
                                         CartridgeStore& cartridges, const std::string& person_id,
                                         int64_t adding);

}  // namespace qb
