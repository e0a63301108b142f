// One page of synced keys, filled from rows read in sequence order, by the one rule every
// store pages by: at most `limit` items, and no more once their keys, values and stamps pass
// `max_bytes` (at least one item all the same, or a single large value would never be fetched).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "storage/records.h"

namespace qb {

class StorePageBuilder {
 public:
  StorePageBuilder(int64_t since, size_t limit, size_t max_bytes)
      : since_(since), limit_(limit), max_bytes_(max_bytes) {}

  // How many rows to read: one past the limit tells whether more follow. Small enough for
  // any SQL LIMIT.
  int64_t rows_to_read() const {
    return static_cast<int64_t>(std::min<size_t>(limit_, INT32_MAX)) + 1;
  }

  // Takes the next row; false when the page is full (the row waits for the next page).
  bool add(StoreItem item) {
    if (page_.items.size() >= limit_ || (!page_.items.empty() && bytes_ > max_bytes_)) {
      page_.more = true;
      return false;
    }
    bytes_ += item.key.size() + item.value.value_or("").size() + item.merge.value_or("").size();
    page_.items.push_back(std::move(item));
    return true;
  }

  // The page. A full one ends at its last item; otherwise every key is there and the cursor is
  // the sequence's last number, read on the same snapshot as the rows (`last_sequence()`).
  template <typename LastSequence>
  StorePage finish(LastSequence&& last_sequence) {
    if (page_.more) {
      page_.cursor = page_.items.empty() ? since_ : page_.items.back().seq;
    } else {
      page_.cursor = last_sequence();
    }
    return std::move(page_);
  }

 private:
  const int64_t since_;
  const size_t limit_, max_bytes_;
  size_t bytes_ = 0;
  StorePage page_;
};

}  // namespace qb
