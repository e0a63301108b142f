// Puts a verified update in place: over the running AppImage file, or as a system package
// installed with administrator rights, through the desktop's privilege prompt or, where the
// desktop has none, the person's password given to sudo. Blocking: call it off the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/secret.h"

namespace quillbin {

inline constexpr std::string_view kAuthRefused = "Authentication failed or was cancelled";
inline constexpr std::string_view kDebFailed = "Failed to install .deb package";
inline constexpr std::string_view kPackageFailed = "Failed to install package";

// Asks the person for their password and waits for the answer; none when they cancelled.
using PasswordQuestion = std::function<std::optional<Secret>()>;

struct InstallTarget {
  std::string appimage;  // the running AppImage file ($APPIMAGE); empty when not running as one
  // The tools, by absolute path: never looked up on PATH, since sudo gets the password.
  std::string pkexec = "/usr/bin/pkexec";
  std::string sudo = "/usr/bin/sudo";
  std::string apt_get = "/usr/bin/apt-get";
  std::string rpm = "/usr/bin/rpm";
  // Called on the installing thread when no privilege prompt can answer; without it a package
  // can't be installed there.
  PasswordQuestion ask_password;
};

// Installs the bytes of a downloaded update; answers "" when done, else the reason.
std::string install_update(const InstallTarget& target, std::string_view file);

// Replaces `path` with `bytes` in one step: a reader sees the old file or the whole new one,
// never a part, and a failure leaves the old file as it was. The new file keeps the old mode.
std::string replace_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace quillbin
