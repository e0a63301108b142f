// Writes the desktop program's files for its Debian package that depend on how it was built:
// the desktop entry and the AppStream metainfo, both named by the program's identifier.
//   quillbin_package_files OUT_DIR METAINFO_TEMPLATE
// prints the identifier; @ID@, @VERSION@ and @SUMMARY@ in the template are filled in.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop_entry.h"
#include "product.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR METAINFO_TEMPLATE\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  std::string id = quillbin::application_identifier(quillbin::kBuildApi);
  std::ofstream(out + "/" + id + ".desktop")
      << quillbin::desktop_entry_text(id, "/usr/bin/quillbin");

  std::ifstream in(argv[2]);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  auto fill = [&](const std::string& marker, std::string_view value) {
    for (size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  };
  fill("@ID@", id);
  fill("@VERSION@", quillbin::product_version());
  fill("@SUMMARY@", "A shell for cartridges");
  std::ofstream(out + "/" + id + ".metainfo.xml") << text;
  std::printf("%s\n", id.c_str());
  return in && !text.empty() ? 0 : 1;
}
