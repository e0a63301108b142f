// Opens URLs outside the program: through the desktop portal's OpenURI, else the system's
// URL launcher. Only URLs the opener policy allows are opened.
#pragma once

#include <functional>
#include <string>

namespace quillbin {

class SessionBus;

class Opener {
 public:
  // Gets an empty text once the URL was handed to the system, else the reason it wasn't.
  using Done = std::function<void(const std::string& error)>;

  // `bus` may be null: URLs then go straight to the system's launcher.
  Opener(SessionBus* bus, std::string build_api);

  void open(const std::string& url, Done done);

 private:
  void launch(const std::string& url, Done done);

  SessionBus* bus_;
  std::string build_api_;
};

}  // namespace quillbin
