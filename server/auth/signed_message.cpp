/*
 * Builds the text a device signs for a request from six newline-joined lines; the body enters only
 * as its SHA-256 hex, so the text stays short whatever the body's size.
 */
#include "auth/signed_message.h"

#include "util/encoding.h"

namespace qb {

std::string signed_message(std::string_view method, std::string_view target, std::string_view time,
                           std::string_view nonce, std::string_view body) {
  std::string m = "quillbin-v1\n";
  m.append(method).append("\n");
  m.append(target).append("\n");
  m.append(time).append("\n");
  m.append(nonce).append("\n");
  m.append(sha256_hex(body));
  return m;
}

}  // namespace qb
