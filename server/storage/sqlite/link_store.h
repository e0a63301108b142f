// Links between devices in the SQLite store, and moving a device (and what it had) to a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/link_store.h"
#include "storage/sqlite/sqlite_connection.h"

namespace qb {

class SqlitePersonStore;
class SqliteSyncStore;

class SqliteLinkStore : public LinkStore, private SqliteRole {
 public:
  SqliteLinkStore(SqliteConnection& connection, SqlitePersonStore& persons, SqliteSyncStore& sync)
      : SqliteRole(connection), persons_(persons), sync_(sync) {}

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
  std::optional<Link> find_link_where(const std::string& condition, const std::string& value,
                                      int64_t now_ms);
  // Moves everything of `from` to `to` and removes `from`. Inside a transaction.
  void merge_person_locked(const std::string& from, const std::string& to);
  // Gives the person's synced keys numbered below `floor` fresh numbers above it. A device that
  // just joined the person pages from 0, and its cursors must all lie above its floor, or the
  // floor would send it back to 0 on every page.
  void renumber_store_below(const std::string& person_id, int64_t floor);

  SqlitePersonStore& persons_;
  SqliteSyncStore& sync_;
};

}  // namespace qb
