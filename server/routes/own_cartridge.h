// The caller's own cartridge named by the path's {id}, and the refusals that go with it.
#pragma once

#include <optional>

#include "router.h"
#include "storage/cartridge_store.h"

namespace qb {

// Another person's cartridge counts as missing, so no route tells whose a cartridge is.
std::optional<Cartridge> own_cartridge(CartridgeStore& cartridges, RequestContext& ctx);

HttpResponse not_on_shelf();
HttpResponse taken_down(const Cartridge& c);

}  // namespace qb
