// One backend of the store, open: it owns every role and hands them out as Stores, valid while
// it lives. Destroying it closes the store.
#pragma once

#include "storage/stores.h"

namespace qb {

class StoreBackend {
 public:
  virtual ~StoreBackend() = default;
  virtual Stores stores() = 0;
};

}  // namespace qb
