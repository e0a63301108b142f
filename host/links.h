// `quillbin://` links: those the program was started with, and those that reach it later
// (a second start hands its links to the running instance).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbin {

// True when the command-line argument is a link of the scheme "quillbin": "quillbin://" in
// any case, then printable ASCII (a link from the desktop is percent-encoded).
bool is_link_argument(std::string_view argument);

// The link arguments of a command line, in order; `arguments` excludes the program's name.
std::vector<std::string> links_in(std::span<const std::string> arguments);

class Links {
 public:
  using Sink = std::function<void(const std::vector<std::string>&)>;

  void set_start_links(std::vector<std::string> links) { start_ = std::move(links); }
  // The start links; nothing when the program was started without any.
  std::optional<std::vector<std::string>> start_links() const;

  // The page listens: links that arrived before are handed over now, later ones as they come.
  void listen(Sink sink);
  // The page went away; links wait for the next one that listens.
  void stop_listening() { sink_ = nullptr; }
  // Links from a later start.
  void arrive(std::vector<std::string> links);

 private:
  std::vector<std::string> start_;
  std::vector<std::vector<std::string>> waiting_;
  Sink sink_;
};

}  // namespace quillbin
