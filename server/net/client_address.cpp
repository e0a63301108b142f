/*
 * Picks the address that per-client limits count by. X-Forwarded-For is believed only from the
 * configured proxy, and only its last entry is used.
 */
#include "net/client_address.h"

#include <arpa/inet.h>

namespace qb {
namespace {

bool is_ip_address(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// Drops leading and trailing spaces and tabs. All-blank text gives empty, which is_ip_address then
// rejects.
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
  std::string last =
      trimmed(comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  // A malformed last entry falls back to peer, the proxy's own address.
  return is_ip_address(last) ? last : peer;
}

}  // namespace qb
