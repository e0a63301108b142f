// Service settings kept with the data.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // A secret kept with the data, made by the store on first use (32 random bytes).
  virtual std::string service_secret(const std::string& name) = 0;
};

}  // namespace qb
