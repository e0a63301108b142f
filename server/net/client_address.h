// Who the client is, for limits that count per address. Behind a reverse proxy every
// connection comes from the proxy, so the proxy's X-Forwarded-For is believed, but only when
// the operator named that proxy (--trusted-proxy) and the connection really comes from it:
// anyone else could write the header.
#pragma once

#include <string>

namespace qb {

// `peer` is the connection's address; `forwarded_for` the X-Forwarded-For header (or empty).
// Answers the last address in the header (the one the trusted proxy added) when peer is the
// trusted proxy and that entry is a well-formed IP address; otherwise peer.
std::string client_address(const std::string& peer, const std::string& forwarded_for,
                           const std::string& trusted_proxy);

}  // namespace qb
