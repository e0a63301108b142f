// How the store fails. Failures of the store itself throw StorageError; "not found" is no
// failure but an empty optional or false.
#pragma once

#include <stdexcept>

namespace qb {

class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored data itself is damaged: trying again won't help, its operator must restore it.
class StorageDamaged : public StorageError {
 public:
  using StorageError::StorageError;
};

// A value the store can't keep as it was sent (PostgreSQL keeps no NUL character in a text).
// Nothing was written; the caller sent something to refuse, not a reason to try again.
class StorageRefused : public StorageError {
 public:
  using StorageError::StorageError;
};

}  // namespace qb
