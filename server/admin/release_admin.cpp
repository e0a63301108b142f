// `admin release add FILE --version V --notes TEXT`: publishes a signed program file to the
// update feed.
#include <ostream>

#include "admin/admin_command.h"
#include "releases/release_folder.h"
#include "util/clock.h"

namespace qb {

void add_release_admin(std::vector<AdminCommand>& commands) {
  commands.push_back({
      "release", "add",
      "release add FILE --version V --notes TEXT [--target linux] [--arch x86_64]  (FILE.minisig beside FILE)",
      {"version", "notes", "target", "arch"}, 1,
      [](const AdminArgs& args, std::ostream& out, std::ostream& err) {
        auto option = [&](const char* name, const char* fallback) {
          auto it = args.options.find(name);
          return it == args.options.end() ? std::string(fallback) : it->second;
        };
        if (!args.options.count("version")) {
          err << "quillbin-server: release add needs --version\n";
          return 2;
        }
        std::string target = option("target", "linux"), arch = option("arch", "x86_64");
        std::string version = option("version", "");
        ReleaseFolder releases(args.data_dir + "/releases");
        std::string error = releases.add(target, arch, args.positional[0], version, option("notes", ""), now_ms());
        if (!error.empty()) {
          err << "quillbin-server: " << error << "\n";
          return 1;
        }
        out << "published " << version << " for " << target << "/" << arch << " in " << args.data_dir
            << "/releases\n";
        return 0;
      },
  });
}

}  // namespace qb
