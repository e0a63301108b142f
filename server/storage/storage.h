// Every role of the store in one object, while the backends are still one class each.
#pragma once

#include "storage/stores.h"

namespace qb {

class Storage : public NonceStore,
                public PersonStore,
                public BlockStore,
                public CartridgeStore,
                public EditStore,
                public LinkStore,
                public SyncStore,
                public ReportStore,
                public RoomStore,
                public SecretStore {
 public:
  Stores stores() {
    return {*this, *this, *this, *this, *this, *this, *this, *this, *this, *this};
  }
};

}  // namespace qb
