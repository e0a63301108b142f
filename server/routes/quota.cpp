/*
 * Compares a person's stored cartridge count and bytes with the configured caps. Returns a 413
 * refusal when one more cartridge or the added bytes would pass a cap, and nothing when they fit.
 * Synced data is checked against its own cap first and then against the shared byte total.
 */
#include "routes/quota.h"

#include "net/responses.h"

namespace qb {
namespace {

// Rounds to the nearest mebibyte: 1572864 bytes gives (1572864 + 524288) / 1048576 = 2.
std::string megabytes(int64_t bytes) { return std::to_string((bytes + 524288) / 1048576); }

}  // namespace

std::optional<HttpResponse> refuse_more_cartridges(RouteContext& rc, const std::string& person_id) {
  size_t max = rc.config.person_max_cartridges;
  // A person already at the cap is refused; with a cap of 0, every new cartridge is refused.
  if (rc.stores.cartridges.cartridges_of(person_id).size() < max) return std::nullopt;
  return error_response(413, "quota_exceeded",
                        "Your Quillbin holds its most cartridges (" + std::to_string(max) +
                            "). Remove one you don't use to make room.");
}

std::optional<HttpResponse> refuse_more_bytes(RouteContext& rc, const std::string& person_id,
                                              int64_t adding) {
  auto max = static_cast<int64_t>(rc.config.person_max_bytes);
  // Reaching the cap exactly is allowed; only going over it is refused.
  if (rc.stores.cartridges.stored_bytes_of(person_id) + adding <= max) return std::nullopt;
  return error_response(413, "quota_exceeded",
                        "Your Quillbin is full (at most " + megabytes(max) +
                            " MB of cartridges and data). Remove a cartridge you don't use to "
                            "make room.");
}

std::optional<HttpResponse> refuse_more_synced(RouteContext& rc, const std::string& person_id,
                                               int64_t adding) {
  auto max = static_cast<int64_t>(rc.config.person_max_synced_bytes);
  if (rc.stores.cartridges.synced_bytes_of(person_id) + adding > max) {
    return error_response(413, "quota_exceeded",
                          "Your synced data is full (at most " + megabytes(max) +
                              " MB). Remove data you don't need from a cartridge to make room.");
  }
  return refuse_more_bytes(rc, person_id, adding);
}

}  // namespace qb
