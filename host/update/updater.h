// The updater service of the native bridge: asks the service for a newer version, and on the
// page's word downloads it, checks its minisign signature and installs it. The network, the
// check and the install run on worker threads; answers come back on the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "update/update_answer.h"
#include "update/update_installer.h"

namespace quillbin {

struct UpdaterConfig {
  std::string endpoint;    // with its {{target}}, {{arch}} and {{current_version}} placeholders
  std::string public_key;  // the minisign public key (see read_minisign_key)
  std::string current_version;  // the running version
  InstallTarget install;
};

inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // Answers no offer when there is no newer version, else the offer, which is then the one
  // install_offered() installs; or an error text.
  void check(std::function<void(UpdateAnswer)> done);
  // Downloads, verifies and installs the last offer; answers "" when installed, else why not.
  void install_offered(std::function<void(std::string)> done);

  const std::string& current_version() const { return config_.current_version; }

  // The blocking steps, for the worker threads (and the tests).
  static UpdateAnswer check_now(const UpdaterConfig& config);
  static std::string install_now(const UpdaterConfig& config, const UpdateOffer& offer);

 private:
  UpdaterConfig config_;
  std::optional<UpdateOffer> offered_;
  bool installing_ = false;
};

}  // namespace quillbin
