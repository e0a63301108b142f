// A password on its way from the person to a privilege tool. It lives in memory kept out of
// swap, is never copied, and is wiped when dropped.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillbin {

class Secret {
 public:
  // Longer input is cut: no password is this long, and the bound keeps the buffer small.
  static constexpr size_t kMaxBytes = 4096;

  Secret() = default;
  // Copies `text`; wiping the caller's own copy is the caller's business.
  explicit Secret(std::string_view text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  std::string_view view() const { return {data_, size_}; }

 private:
  void wipe();

  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace quillbin
