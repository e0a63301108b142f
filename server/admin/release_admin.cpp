// `admin release add FILE --public-key KEY.pub [--version V] --notes TEXT`: publishes a signed
// program file to the update feed, once its signature checks with the operator's public key.
#include <filesystem>
#include <ostream>

#include "admin/admin_command.h"
#include "releases/release_folder.h"
#include "util/clock.h"

namespace qb {

// Registers `release add`. The handler refuses a missing --public-key with 2, returns 1 for a
// missing data folder or a failed add, and returns 0 once published.
void add_release_admin(std::vector<AdminCommand>& commands) {
  commands.push_back({
      "release",
      "add",
      "release add FILE --public-key KEY.pub [--version V] --notes TEXT [--target linux] [--arch "
      "x86_64]  "
      "(FILE.minisig beside FILE, signed with -t \"quillbin V\")",
      {"public-key", "version", "notes", "target", "arch"},
      1,
      [](const AdminArgs& args, std::ostream& out, std::ostream& err) {
        // Returns the option's value when it was given, even an empty one, and `fallback` only
        // when it is absent.
        auto option = [&](const char* name, const char* fallback) {
          auto it = args.options.find(name);
          return it == args.options.end() ? std::string(fallback) : it->second;
        };
        // Checked first: exit code 2 marks a usage error, unlike the 1 used for the failures
        // below.
        if (!args.options.count("public-key")) {
          err << "quillbin-server: release add needs --public-key: the minisign .pub file the "
                 "program trusts\n";
          return 2;
        }
        // The error_code overload makes an unreadable path count as no folder instead of throwing.
        std::error_code ec;
        if (!std::filesystem::is_directory(args.data_dir, ec)) {
          err << "quillbin-server: there's no data folder " << args.data_dir << "\n";
          return 1;
        }
        // Without --target and --arch the release is filed under kDesktopTarget and kDesktopArch.
        std::string target = option("target", kDesktopTarget), arch = option("arch", kDesktopArch);
        ReleaseFolder releases(args.data_dir + "/releases");
        // Written by add; with no --version an empty string goes in, and the printed version is
        // whatever add set.
        std::string version;
        std::string error =
            releases.add(target, arch, args.positional[0], option("version", ""),
                         option("notes", ""), option("public-key", ""), now_ms(), version);
        // add reports failure as a non-empty message rather than by throwing; empty means the file
        // was published.
        if (!error.empty()) {
          err << "quillbin-server: " << error << "\n";
          return 1;
        }
        out << "published " << version << " for " << target << "/" << arch << " in "
            << args.data_dir << "/releases\n";
        return 0;
      },
  });
}

}  // namespace qb
