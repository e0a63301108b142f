// A stored file as an answer's body, without holding a large one in memory.
#pragma once

#include "net/http_message.h"
#include "storage/cartridge_store.h"

namespace qb {

// Puts the body `ref` names into `response`: whole when it fits one piece; otherwise its first
// piece, the rest read from storage a piece at a time as the client takes them. False when the
// body is gone (its last file was removed since `ref` was found).
bool put_stored_file_body(CartridgeStore& cartridges, const FileBodyRef& ref,
                          HttpResponse& response);

}  // namespace qb
