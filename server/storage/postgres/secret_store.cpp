#include "storage/postgres/secret_store.h"

#include <sodium.h>

namespace qb {

std::string PostgresSecretStore::service_secret(const std::string& name) {
  std::string secret(32, '\0');
  randombytes_buf(secret.data(), secret.size());
  // Instances starting together each offer one; the first stored is everyone's.
  run("INSERT INTO settings (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING",
      PgParams().add(name).add_bytes(secret));
  auto r = run("SELECT value FROM settings WHERE name = $1", PgParams().add(name));
  if (!r.rows()) throw StorageError("the service secret " + name + " isn't stored");
  return r.bytes(0, 0);
}

}  // namespace qb
