// The subject that per-address counts use: an IPv4 address itself (also when written as an
// IPv4-mapped IPv6 one), and for IPv6 its /64, since one machine usually has a whole /64 to
// pick addresses from. Text that isn't an address stands for itself. The connection shares,
// the count of new persons and the guesses at short codes all count by it.
#pragma once

#include <string>

namespace qb {

std::string address_group(const std::string& address);

}  // namespace qb
