// The service's secrets in the SQLite store.
#pragma once

#include <string>

#include "storage/secret_store.h"
#include "storage/sqlite/sqlite_connection.h"

namespace qb {

class SqliteSecretStore : public SecretStore, private SqliteRole {
 public:
  explicit SqliteSecretStore(SqliteConnection& connection) : SqliteRole(connection) {}

  std::string service_secret(const std::string& name) override;
};

}  // namespace qb
