// Everything the service keeps about one person, as the readable JSON of their data export.
#pragma once

#include <string>

#include "net/http_message.h"
#include "storage/stores.h"

namespace qb {

// The person's record, devices, cartridges with their versions' file lists, synced data, blocks,
// their Studio requests, the rooms they are in (whoever owns them), what they wrote in rooms, the
// reminders they set there and the notifications kept for them, the reports they sent and their
// places on the publishing wait-list, as one JSON object with its keys sorted, like every answer
// of ours. The two large parts, "store" and "written_in_rooms", which sort last, are read a page
// at a time: what fits one piece is made now (so a failure is still an error answer), the rest
// while the client reads it, sent in chunks.
// Throws StorageError when the person isn't there.
HttpResponse person_export_response(const Stores& stores, const std::string& person_id,
                                    int64_t now_ms);

}  // namespace qb
