// The service's secrets in the PostgreSQL store.
#pragma once

#include <string>

#include "storage/postgres/pg_session.h"
#include "storage/secret_store.h"

namespace qb {

class PostgresSecretStore : public SecretStore, private PgSession {
 public:
  explicit PostgresSecretStore(PgPool& pool) : PgSession(pool) {}

  std::string service_secret(const std::string& name) override;
};

}  // namespace qb
