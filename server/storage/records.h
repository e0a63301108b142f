// The records the service keeps, as storage hands them to the routes. Times are Unix ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qb {

struct Person {
  std::string id;
  std::string display_name;
  std::string plan = "free";      // "free", "live", "live_plus"
  std::string plan_status = "active";  // "active", "grace", "ended"
  std::optional<int64_t> grace_until;
};

struct Device {
  std::string key;  // "ed25519:…" or "p256:…", the device's identity
  std::string person_id;
  std::string name;
  std::string role = "device";  // "device" or "agent"
  int64_t created_at = 0;
  int64_t last_seen_at = 0;
  bool removed = false;
};

struct Cartridge {
  std::string id;
  std::string person_id;
  std::string name;
  int version = 0;  // the current version; 0 until a package is uploaded
  int64_t size_bytes = 0;
  bool has_icon = false;
  std::optional<std::string> copied_from;
  int64_t created_at = 0;
  int64_t last_used_at = 0;
  std::optional<int64_t> taken_down_at;
  std::optional<std::string> takedown_reason;
};

// One file of a stored package.
struct PackageFile {
  std::string path;  // relative, "/"-separated, already checked
  std::string bytes;
};

struct Block {
  std::string person_id;
  std::string display_name;
};

}  // namespace qb
