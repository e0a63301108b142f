/*
 * Reads the release version from a signature's trusted comment and checks it against the version
 * the feed offered and the one running. The comment is read without verification through
 * minisign_trusted_comment, so these answers count only together with a successful
 * verify_minisign.
 */
#include "common/signed_version.h"

#include "common/minisign.h"

namespace quillbin::common {

namespace {

constexpr std::string_view kProduct = "quillbin ";

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> signed_release_version(std::string_view signature) {
  auto comment = minisign_trusted_comment(signature);
  if (!comment || comment->size() < kProduct.size() ||
      !same_ignoring_case(std::string_view(*comment).substr(0, kProduct.size()), kProduct)) {
    return std::nullopt;
  }
  std::string version = comment->substr(kProduct.size());
  // "quillbin 1.2.3 nightly build" keeps "1.2.3"; a tab also ends the version.
  version = version.substr(0, version.find_first_of(" \t"));
  // parse_semver would accept a leading "v", so it is refused here to keep the text exactly
  // comparable with `offered`.
  if (version.starts_with('v') || !parse_semver(version)) return std::nullopt;
  return version;
}

std::string check_signed_version(std::string_view signature, std::string_view offered,
                                 const SemVer& current) {
  auto version = signed_release_version(signature);
  if (!version) return std::string(kNoSignedVersion);
  if (*version != offered) {
    return "The signed version " + *version + " isn't the offered " + std::string(offered);
  }
  // This parse can't fail, since signed_release_version returns only text that parse_semver
  // accepted. An equal version counts as not newer.
  if (compare_semver(*parse_semver(*version), current) <= 0) {
    return "The signed version " + *version + " isn't newer than the running one";
  }
  return "";
}

}  // namespace quillbin::common
