#include "storage/postgres/postgres_stores.h"

#include "storage/postgres/postgres_migrations.h"

namespace qb {
namespace {

// The connection parameters every pooled connection starts with: a bound on any statement,
// so a stuck one fails instead of holding its connection for ever.
std::string with_session_options(const std::string& url, const PostgresOptions& options) {
  std::string option =
      "options=-c%20statement_timeout%3D" + std::to_string(options.statement_timeout.count());
  return url + (url.find('?') == std::string::npos ? "?" : "&") + option;
}

}  // namespace

PostgresStores::PostgresStores(const std::string& url, const PostgresOptions& options)
    : pool_(with_session_options(url, options), options.connections, options.wait),
      nonces_(pool_),
      cartridges_(pool_),
      rooms_(pool_),
      sync_(pool_),
      persons_(pool_, cartridges_, rooms_),
      blocks_(pool_),
      edits_(pool_, cartridges_),
      links_(pool_, persons_, sync_),
      reports_(pool_, cartridges_),
      secrets_(pool_) {
  auto conn = pool_.take();
  migrate_postgres(*conn, postgres_migrations());
}

Stores PostgresStores::stores() {
  return {nonces_, persons_, blocks_,  cartridges_, edits_,
          links_,  sync_,    reports_, rooms_,      secrets_};
}

}  // namespace qb
