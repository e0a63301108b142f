// The PostgreSQL store, for a service run as several instances on one database. Its roles share
// a small pool of connections (PgSession says how each call runs on it). Replay records live in
// the database too, so a request replayed to another instance is refused there. An
// acknowledged write is committed, which PostgreSQL makes durable before it answers.
#pragma once

#include <chrono>
#include <string>

#include "storage/postgres/block_store.h"
#include "storage/postgres/cartridge_store.h"
#include "storage/postgres/edit_store.h"
#include "storage/postgres/link_store.h"
#include "storage/postgres/nonce_store.h"
#include "storage/postgres/person_store.h"
#include "storage/postgres/postgres_pool.h"
#include "storage/postgres/report_store.h"
#include "storage/postgres/room_store.h"
#include "storage/postgres/secret_store.h"
#include "storage/postgres/sync_store.h"
#include "storage/store_backend.h"

namespace qb {

struct PostgresOptions {
  size_t connections = 8;                  // the pool's size
  std::chrono::milliseconds wait{10'000};  // for a free connection, then the call fails
  std::chrono::milliseconds statement_timeout{30'000};  // for any one statement
};

class PostgresStores : public StoreBackend {
 public:
  // Connects to `url` (postgres://…) and brings the schema up to date; throws StorageError.
  explicit PostgresStores(const std::string& url, const PostgresOptions& options = {});

  Stores stores() override;

 private:
  PgPool pool_;
  PostgresNonceStore nonces_;
  PostgresCartridgeStore cartridges_;
  PostgresRoomStore rooms_;
  PostgresSyncStore sync_;
  PostgresPersonStore persons_;
  PostgresBlockStore blocks_;
  PostgresEditStore edits_;
  PostgresLinkStore links_;
  PostgresReportStore reports_;
  PostgresSecretStore secrets_;
};

}  // namespace qb
