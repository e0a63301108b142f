// Everything the service keeps, as one role a concern: routes never see SQL and storage never
// sees HTTP, and each part of the service is handed only the roles it uses. Every method of
// every role is one transaction; when it returns, what it wrote survives a crash of the
// process (the answer is only sent after that).
//
// Failures of the store itself throw StorageError (storage_error.h); "not found" is an empty
// optional or false.
//
// A backend (storage/sqlite/, storage/postgres/) implements every role on one database and
// hands them out as Stores (store_backend.h); they stay valid while the backend is open.
#pragma once

#include "storage/block_store.h"
#include "storage/cartridge_store.h"
#include "storage/edit_store.h"
#include "storage/link_store.h"
#include "storage/nonce_store.h"
#include "storage/person_store.h"
#include "storage/report_store.h"
#include "storage/room_store.h"
#include "storage/secret_store.h"
#include "storage/storage_error.h"
#include "storage/sync_store.h"

namespace qb {

struct Stores {
  NonceStore& nonces;
  PersonStore& persons;
  BlockStore& blocks;
  CartridgeStore& cartridges;
  EditStore& edits;
  LinkStore& links;
  SyncStore& sync;
  ReportStore& reports;
  RoomStore& rooms;
  SecretStore& secrets;
};

}  // namespace qb
