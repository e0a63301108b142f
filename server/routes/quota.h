// Each person's share of the service: how many cartridges, how many bytes of unpacked files and
// synced data together, and of synced data alone (--person-max-cartridges, --person-max-bytes,
// --person-max-synced-bytes; the Studio's share is in studio/draft_quota.h). Checked before
// anything is stored; a refusal is 413 quota_exceeded with a sentence the page shows as is.
#pragma once

#include <optional>
#include <string>

#include "routes/route_context.h"

namespace qb {

std::optional<HttpResponse> refuse_more_cartridges(RouteContext& rc, const std::string& person_id);

// `adding` bytes are about to be stored for the person.
std::optional<HttpResponse> refuse_more_bytes(RouteContext& rc, const std::string& person_id,
                                              int64_t adding);

// `adding` bytes of synced values are about to be stored for the person.
std::optional<HttpResponse> refuse_more_synced(RouteContext& rc, const std::string& person_id,
                                               int64_t adding);

}  // namespace qb
