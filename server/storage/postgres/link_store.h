// Links between devices in the PostgreSQL store, and moving a device (and what it had) to a
// person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/link_store.h"
#include "storage/postgres/pg_session.h"

namespace qb {

class PostgresPersonStore;
class PostgresSyncStore;

class PostgresLinkStore : public LinkStore, private PgSession {
 public:
  PostgresLinkStore(PgPool& pool, PostgresPersonStore& persons, PostgresSyncStore& sync)
      : PgSession(pool), persons_(persons), sync_(sync) {}

  void create_link(const Link& link) override;
  std::optional<Link> find_link(const std::string& id) override;
  std::optional<Link> find_open_link_by_code(const std::string& code, int64_t now_ms) override;
  std::optional<Link> find_open_link_by_secret(const std::string& secret_hash,
                                               int64_t now_ms) override;
  bool claim_link(const std::string& id, const std::string& device_key, const std::string& name,
                  DeviceRole role, const std::string& words, int64_t claim_expires_at,
                  int64_t now_ms) override;
  std::vector<Link> pending_links(const std::string& person_id, int64_t now_ms) override;
  bool deny_link(const std::string& id, int64_t now_ms) override;
  bool approve_link(const std::string& id, int64_t now_ms) override;

 private:
  std::optional<Link> find_link_where(const std::string& column, const std::string& value,
                                      int64_t now_ms);
  void merge_person_on(PgConnection& c, const std::string& from, const std::string& to);
  void renumber_store_below(PgConnection& c, const std::string& person_id, int64_t floor);

  PostgresPersonStore& persons_;
  PostgresSyncStore& sync_;
};

}  // namespace qb
