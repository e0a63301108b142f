// Links between devices: a code or secret one device shows, another claims, and the person
// approves or denies.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/records.h"

namespace qb {

class LinkStore {
 public:
  virtual ~LinkStore() = default;

  virtual void create_link(const Link& link) = 0;
  virtual std::optional<Link> find_link(const std::string& id) = 0;
  // The open, unexpired link with this code or secret hash.
  virtual std::optional<Link> find_open_link_by_code(const std::string& code, int64_t now_ms) = 0;
  virtual std::optional<Link> find_open_link_by_secret(const std::string& secret_hash,
                                                       int64_t now_ms) = 0;
  // Records the claim if the link is still open and unexpired; false otherwise (it was used).
  virtual bool claim_link(const std::string& id, const std::string& device_key,
                          const std::string& name, DeviceRole role, const std::string& words,
                          int64_t claim_expires_at, int64_t now_ms) = 0;
  // Claims waiting for the person's decision, oldest first.
  virtual std::vector<Link> pending_links(const std::string& person_id, int64_t now_ms) = 0;
  // Denies a pending claim. False when it wasn't pending (any more).
  virtual bool deny_link(const std::string& id, int64_t now_ms) = 0;
  // Approves a pending claim: the claiming device joins the link's person in the claimed role.
  // When it was the only device of a person of its own, that person's cartridges, synced keys
  // (the joined person's value stands where both have one) and blocks move along, and the
  // emptied person is removed. False when the claim wasn't pending (any more).
  virtual bool approve_link(const std::string& id, int64_t now_ms) = 0;
};

}  // namespace qb
