// The desktop program's update feed, answered from the releases folder that the operator fills
// with `quillbin-server admin release add`. Public: an installed program asks before it knows
// anyone, and what it downloads is checked against the key built into it, not trusted from here.
#include <sodium.h>

#include "common/semver.h"
#include "net/responses.h"
#include "releases/release_folder.h"
#include "routes/release_file_body.h"
#include "routes/route_context.h"

namespace qb {
namespace {

// Encodes in standard, padded base64. sodium_base64_encoded_len counts room for a terminating NUL,
// so the string is one byte too long until pop_back trims it.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// A 204 with no content type means no release is newer than the running version. no-cache keeps a
// cache from repeating that after a release is added.
HttpResponse no_update() {
  HttpResponse r;
  r.status = 204;
  r.content_type.clear();
  r.set_header("Cache-Control", "no-cache");
  return r;
}

HttpResponse no_platform() {
  return error_response(404, "not_found", "There are no updates for that platform.");
}

}  // namespace

void add_update_routes(Router& router, RouteContext& context) {
  // The releases folder is fixed when the routes are built, and each handler captures its own copy
  // of this ReleaseFolder.
  ReleaseFolder releases(context.config.data_dir + "/releases");

  router.add(
      "GET", "/updates/{target}/{arch}/{version}", Callers::kAnyone,
      [releases](RequestContext& ctx) {
        const std::string &target = ctx.param("target"), &arch = ctx.param("arch"),
                          &version = ctx.param("version");
        // Platform names are checked before the version, so an unknown target or arch answers 404
        // even when the version is also bad.
        if (!is_release_name(target) || !is_release_name(arch)) return no_platform();
        // The length bound keeps long text from parse_semver. Over 64 characters answers 400, the
        // same as an unparsable version.
        if (version.size() > 64 || !quillbin::common::parse_semver(version)) {
          return error_response(400, "bad_version",
                                "The running version must be a semantic version such as 1.2.3.");
        }
        auto release = releases.newest_above(target, arch, version);
        if (!release) return no_update();
        nlohmann::json platforms = nlohmann::json::object();
        // Each file of the release becomes one entry keyed target-arch-kind, with its base64
        // signature. For example, target linux, arch x86_64 and kind deb give linux-x86_64-deb.
        for (const auto& file : release->files) {
          // Relative to this address: the program resolves it against the address it asked.
          platforms[target + "-" + arch + "-" + file.kind] = {
              {"url",
               "/releases/" + target + "/" + arch + "/" + release->version + "/" + file.name},
              {"signature", base64(file.signature)}};
        }
        HttpResponse r = json_response(200, {{"version", release->version},
                                             {"notes", release->notes},
                                             {"pub_date", release->pub_date},
                                             {"platforms", platforms}});
        r.set_header("Cache-Control", "no-cache");
        return r;
      });

  router.add(
      "GET", "/releases/{target}/{arch}/{version}/{file}", Callers::kAnyone,
      [releases, limit = context.config.max_release_bytes](RequestContext& ctx) {
        auto path = releases.file_path(ctx.param("target"), ctx.param("arch"), ctx.param("version"),
                                       ctx.param("file"));
        if (!path) return error_response(404, "not_found", "There's no such release file.");
        // Only a deb file gets its own media type; every other kind is sent as octet-stream.
        bool deb = release_kind(*path) == "deb";
        HttpResponse r = text_response(
            200, deb ? "application/vnd.debian.binary-package" : "application/octet-stream", "");
        switch (put_release_file_body(*path, limit, r)) {
          case ReleaseBody::kPut:
            break;
          case ReleaseBody::kMissing:
            return error_response(404, "not_found", "There's no such release file.");
          // A file over the limit also answers 404, but its message names the setting that refused
          // it.
          case ReleaseBody::kTooLarge:
            return error_response(
                404, "not_found",
                "That release file is larger than this service serves (--max-release-bytes).");
        }
        r.set_header("X-Content-Type-Options", "nosniff");
        return r;
      });
}

}  // namespace qb
