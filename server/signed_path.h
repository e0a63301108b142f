// Short-lived capabilities for a cartridge's files: a path segment naming the cartridge, the
// version and the expiry, with an HMAC over them, so it can't be forged or stretched. The key
// lives with the data, so paths stay valid across restarts and between processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qb {

struct FileGrant {
  std::string cartridge_id;
  int version = 0;
  int64_t expires_at_ms = 0;
};

enum class GrantCheck { kValid, kInvalid, kExpired };

class PathSigner {
 public:
  static constexpr int64_t kLifetimeMs = 12LL * 3600 * 1000;

  explicit PathSigner(std::string secret);

  // "c_….{version}.{expiry seconds}.{mac}"; the expiry is rounded down to whole seconds.
  std::string token(const FileGrant& grant) const;

  // The grant of a token, when its mac holds; kExpired once its time has passed.
  GrantCheck check(const std::string& token, int64_t now_ms, FileGrant& grant) const;

 private:
  std::string mac(const std::string& text) const;
  std::string secret_;
};

}  // namespace qb
