/*
 * Defines eight route-adding functions with empty bodies, so a router given these registers none
 * of their routes.
 */
#include "routes/route_context.h"
namespace qb {
void add_me_routes(Router&, RouteContext&) {}
void add_dev_routes(Router&, RouteContext&) {}
void add_cartridge_routes(Router&, RouteContext&) {}
void add_cartridge_file_routes(Router&, RouteContext&) {}
void add_block_routes(Router&, RouteContext&) {}
void add_room_routes(Router&, RouteContext&) {}
void add_page_routes(Router&, RouteContext&) {}
void add_web_routes(Router&, RouteContext&) {}
}  // namespace qb
