/*
 * Keeps a password in memory from sodium_malloc: the constructor copies in at most kMaxBytes,
 * moves hand the buffer over and leave the source empty, and wipe frees the buffer through
 * sodium_free.
 */
#include "update/secret.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillbin {

Secret::Secret(std::string_view text) {
  if (sodium_init() < 0) return;
  // Longer text is cut to kMaxBytes.
  size_t size = std::min(text.size(), kMaxBytes);
  // sodium_malloc locks the pages and zeroes them again when freed.
  data_ = static_cast<char*>(sodium_malloc(size + 1));
  if (!data_) return;
  std::memcpy(data_, text.data(), size);
  size_ = size;
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // The old buffer is freed before the other's is taken, so it is never leaked.
    wipe();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() {
  if (data_) sodium_free(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace quillbin
