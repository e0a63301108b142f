#include "net/client_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace qb {
namespace {

bool is_ip_address(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::string trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

}  // namespace

std::string client_address(const std::string& peer, const std::string& forwarded_for,
                           const std::string& trusted_proxy) {
  if (trusted_proxy.empty() || peer != trusted_proxy || forwarded_for.empty()) return peer;
  size_t comma = forwarded_for.rfind(',');
  std::string last = trimmed(comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  return is_ip_address(last) ? last : peer;
}

std::string address_group(const std::string& address) {
  unsigned char v6[16];
  if (inet_pton(AF_INET6, address.c_str(), v6) != 1) return address;
  static const unsigned char kMappedV4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char text[INET6_ADDRSTRLEN];
  if (std::memcmp(v6, kMappedV4, sizeof kMappedV4) == 0) {
    return inet_ntop(AF_INET, v6 + 12, text, sizeof text) ? text : address;
  }
  std::memset(v6 + 8, 0, 8);
  return inet_ntop(AF_INET6, v6, text, sizeof text) ? std::string(text) + "/64" : address;
}

}  // namespace qb
