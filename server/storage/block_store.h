// Whom each person has blocked.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/records.h"

namespace qb {

class BlockStore {
 public:
  virtual ~BlockStore() = default;

  virtual void add_block(const std::string& person_id, const std::string& blocked_id,
                         int64_t now_ms) = 0;
  virtual void remove_block(const std::string& person_id, const std::string& blocked_id) = 0;
  virtual std::vector<Block> blocks_of(const std::string& person_id) = 0;
};

}  // namespace qb
