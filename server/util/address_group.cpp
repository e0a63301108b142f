/*
 * Maps an address text to the subject that per-address counts use, by parsing it with inet_pton
 * and writing it back with inet_ntop.
 */
#include "util/address_group.h"

#include <arpa/inet.h>

#include <cstring>

namespace qb {

std::string address_group(const std::string& address) {
  unsigned char v6[16];
  // Any text that doesn't parse as IPv6, including plain IPv4, is returned unchanged.
  if (inet_pton(AF_INET6, address.c_str(), v6) != 1) return address;
  static const unsigned char kMappedV4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char text[INET6_ADDRSTRLEN];
  if (std::memcmp(v6, kMappedV4, sizeof kMappedV4) == 0) {
    return inet_ntop(AF_INET, v6 + 12, text, sizeof text) ? text : address;
  }
  // Zeroing the last 8 bytes keeps only the /64 prefix: 2001:db8:1:2:a:b:c:d becomes
  // 2001:db8:1:2::/64.
  std::memset(v6 + 8, 0, 8);
  return inet_ntop(AF_INET6, v6, text, sizeof text) ? std::string(text) + "/64" : address;
}

}  // namespace qb
