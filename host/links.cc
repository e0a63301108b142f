/*
 * Picks link arguments out of a command line and holds links until a sink listens. Start links are
 * kept apart, and later batches wait in waiting_ while no sink is set.
 */
#include "links.h"

#include <algorithm>
#include <cctype>

#include "product.h"

namespace quillbin {

bool is_link_argument(std::string_view argument) {
  std::string prefix = std::string(kLinkScheme) + "://";
  // The `<=` requires at least one character after the "://".
  if (argument.size() <= prefix.size()) return false;
  bool scheme_matches =
      std::equal(prefix.begin(), prefix.end(), argument.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  bool plain = std::all_of(argument.begin(), argument.end(),
                           [](unsigned char c) { return c > 0x20 && c < 0x7f; });
  return scheme_matches && plain;
}

std::vector<std::string> links_in(std::span<const std::string> arguments) {
  std::vector<std::string> links;
  std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(links), is_link_argument);
  return links;
}

std::optional<std::vector<std::string>> Links::start_links() const {
  if (start_.empty()) return std::nullopt;
  return start_;
}

void Links::listen(Sink sink) {
  sink_ = std::move(sink);
  // The queue is moved out and cleared before any sink call, so each waiting batch is handed over
  // once.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (const auto& links : waiting) sink_(links);
}

void Links::arrive(std::vector<std::string> links) {
  // An empty batch is dropped, not queued.
  if (links.empty()) return;
  if (sink_) sink_(links);
  else waiting_.push_back(std::move(links));
}

}  // namespace quillbin
