/*
 * Returns the named secret from the settings table, creating and saving 32 random bytes the first
 * time it is asked for; the lock is held across both the lookup and the insert, so concurrent
 * callers cannot store two different secrets.
 */
#include "storage/sqlite/secret_store.h"

#include <sodium.h>

namespace qb {

std::string SqliteSecretStore::service_secret(const std::string& name) {
  std::lock_guard lock(mutex_);
  {
    auto st = db_.prepare("SELECT value FROM settings WHERE name = ?1");
    st.bind(1, name);
    if (st.step()) return st.blob(0);
  }
  std::string secret(32, '\0');
  randombytes_buf(secret.data(), secret.size());
  db_.prepare("INSERT INTO settings (name, value) VALUES (?1, ?2)")
      .bind(1, name)
      .bind_blob(2, secret)
      .run();
  return secret;
}

}  // namespace qb
