// The SQLite store: one database file in WAL mode with full sync (an acknowledged write is on
// disk), and the replay records in a journal beside it (see NonceJournal for why they aren't in
// the database). Its roles share one connection, one call at a time.
#pragma once

#include <string>

#include "storage/sqlite/block_store.h"
#include "storage/sqlite/cartridge_store.h"
#include "storage/sqlite/edit_store.h"
#include "storage/sqlite/link_store.h"
#include "storage/sqlite/nonce_store.h"
#include "storage/sqlite/person_store.h"
#include "storage/sqlite/report_store.h"
#include "storage/sqlite/room_store.h"
#include "storage/sqlite/secret_store.h"
#include "storage/sqlite/sqlite_connection.h"
#include "storage/sqlite/sync_store.h"
#include "storage/store_backend.h"
#include "util/clock.h"

namespace qb {

class SqliteStores : public StoreBackend {
 public:
  // Who opens the data. Only the service's own process opens the replay journal, and makes the
  // database in a new data folder: the operator's commands work on a database that is there,
  // beside a running service, and leave the journal to it.
  enum class Opener { kService, kOperator };

  // Opens the data in `data_dir` (which must exist), the service creating it; throws
  // StorageError. `now_ms` decides which replay records are still live.
  explicit SqliteStores(const std::string& data_dir, int64_t now_ms = qb::now_ms(),
                        Opener opener = Opener::kService);

  static constexpr const char* kMainFile = "quillbin.sqlite3";
  static constexpr const char* kNonceFile = "nonces.journal";

  Stores stores() override;

 private:
  SqliteConnection connection_;
  SqliteNonceStore nonces_;
  SqliteCartridgeStore cartridges_;
  SqliteRoomStore rooms_;
  SqliteSyncStore sync_;
  SqlitePersonStore persons_;
  SqliteBlockStore blocks_;
  SqliteEditStore edits_;
  SqliteLinkStore links_;
  SqliteReportStore reports_;
  SqliteSecretStore secrets_;
};

}  // namespace qb
