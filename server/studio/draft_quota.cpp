/*
 * Compares a person's Studio usage and stored bytes with the configured limits and returns the
 * sentence to show when a limit is reached; nullopt means the request may go ahead. Each check
 * reads the stores at the moment it runs.
 */
#include "studio/draft_quota.h"

namespace qb {
namespace {

std::string megabytes(size_t bytes) { return std::to_string((bytes + 524288) / 1048576); }

}  // namespace

std::optional<std::string> edit_refusal(const Config& config, EditStore& edits,
                                        const std::string& person_id) {
  size_t max = config.person_max_drafts;
  // The refusal starts once the count reaches the limit: with a limit of 5, a fifth change running
  // or waiting blocks a sixth.
  if (static_cast<size_t>(edits.studio_usage_of(person_id).edits) < max) return std::nullopt;
  return "You have " + std::to_string(max) +
         " changes under way or waiting as drafts. Keep or undo a draft, or let a change finish, "
         "before asking for another.";
}

std::optional<std::string> draft_refusal(const Config& config, EditStore& edits,
                                         CartridgeStore& cartridges, const std::string& person_id,
                                         int64_t adding) {
  // The draft check runs first, so a person over both limits is told about drafts.
  if (edits.studio_usage_of(person_id).draft_bytes + adding >
      static_cast<int64_t>(config.person_max_draft_bytes)) {
    return "Your drafts are full (at most " + megabytes(config.person_max_draft_bytes) +
           " MB waiting to be kept or undone), so this change wasn't stored. Keep or undo a "
           "draft, then try again.";
  }
  // Drafts also count toward everything the person keeps, so the same adding is checked against
  // person_max_bytes too.
  if (cartridges.stored_bytes_of(person_id) + adding >
      static_cast<int64_t>(config.person_max_bytes)) {
    return "Your Quillbin is full (at most " + megabytes(config.person_max_bytes) +
           " MB of cartridges and data), so this change wasn't stored. Remove a cartridge you "
           "don't use, then try again.";
  }
  return std::nullopt;
}

}  // namespace qb
