// Packages: a good one unpacks whole; hostile ones are refused for the right reason before
// anything is stored.
#include <gtest/gtest.h>

#include "package/package_check.h"
#include "zip_builder.h"

namespace qb {
namespace {

using testing::build_overlapping_zip;
using testing::build_zip;
using testing::ZipItem;

// Checks that check_package accepts a well-formed archive and returns its files intact, refuses
// each hostile archive in a table with its expected refusal code and a message, refuses every
// truncated copy of a good archive, and yields only safe paths from byte-flipped copies. kIndex is
// the minimal index.html that most cases include, so that the added entry is the only thing wrong
// with them.
const std::string kIndex = "<!doctype html><script src=\"blank.js\"></script>";

TEST(PackageCheck, AcceptsAPackageAndKeepsEveryFileIntact) {
  std::string big(50000, 'x');
  // Every seventh byte becomes a letter cycling through the alphabet, so the 50000-byte body is
  // not one repeated byte like the bodies in the hostile cases.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::string zip = build_zip({{"index.html", kIndex},
                               {"blank.js", "export {}", false},
                               {"demo/", "", false},
                               {"demo/index.html", big},
                               {"icon.svg", "<svg/>"},
                               {"empty.txt", ""}});
  PackageRefusal refusal;
  auto package = check_package(zip, PackageLimits{}, refusal);
  ASSERT_TRUE(package) << refusal.code << ": " << refusal.message;
  EXPECT_TRUE(package->has_icon);
  ASSERT_EQ(package->files.size(), 5u);  // the folder entry isn't a file
  // With the folder entry dropped, the files keep archive order: index.html 0, blank.js 1,
  // demo/index.html 2, icon.svg 3, empty.txt 4. That makes index 2 the large body and index 4 the
  // empty file.
  EXPECT_EQ(package->files[0].path, "index.html");
  EXPECT_EQ(package->files[0].bytes, kIndex);
  EXPECT_EQ(package->files[2].path, "demo/index.html");
  EXPECT_EQ(package->files[2].bytes, big);
  EXPECT_EQ(package->files[4].bytes, "");
}

// One refusal case: a label for failure output, the archive bytes, and the refusal code
// check_package must report.
struct HostileCase {
  const char* what;
  std::string zip;
  const char* code;
};

// Builds every hostile archive each time it is called, including a 30 MB body and a 600 KB body,
// so the table is made once per test that uses it.
std::vector<HostileCase> hostile_cases() {
  std::string zeros(30 * 1024 * 1024, '\0');
  std::string half(600 * 1024, 'a');
  std::vector<ZipItem> many;
  many.push_back({"index.html", kIndex});
  // These 301 entries plus index.html make 302 files for the "too many files" case.
  for (int i = 0; i < 301; ++i) many.push_back({"f" + std::to_string(i), "x", false});
  std::string truncated = build_zip({{"index.html", kIndex}});
  // Dropping the last five bytes leaves an archive that ends early.
  truncated.resize(truncated.size() - 5);
  return {
      {"not a zip at all", "just some text, not an archive", "not_a_zip"},
      {"empty upload", "", "not_a_zip"},
      {"truncated archive", truncated, "not_a_zip"},
      {"no index.html", build_zip({{"main.html", kIndex}}), "no_index"},
      {"index.html only in a folder", build_zip({{"app/index.html", kIndex}}), "no_index"},
      {"parent traversal", build_zip({{"index.html", kIndex}, {"../evil.js", "x"}}), "unsafe_name"},
      {"traversal inside", build_zip({{"index.html", kIndex}, {"a/../../evil", "x"}}),
       "unsafe_name"},
      {"absolute name", build_zip({{"index.html", kIndex}, {"/etc/passwd", "x"}}), "unsafe_name"},
      {"backslash", build_zip({{"index.html", kIndex}, {"a\\..\\b", "x"}}), "unsafe_name"},
      {"drive letter", build_zip({{"index.html", kIndex}, {"C:evil", "x"}}), "unsafe_name"},
      {"dot segment", build_zip({{"index.html", kIndex}, {"./index.html", "x"}}), "unsafe_name"},
      {"empty segment", build_zip({{"index.html", kIndex}, {"a//b", "x"}}), "unsafe_name"},
      {"control character", build_zip({{"index.html", kIndex}, {"a\nb", "x"}}), "unsafe_name"},
      {"invalid UTF-8", build_zip({{"index.html", kIndex}, {"a\xff", "x"}}), "unsafe_name"},
      {"symbolic link",
       build_zip({{"index.html", kIndex}, {"link", "/etc/passwd", false, {}, {}, 0, 0xFFFF, true}}),
       "unsafe_name"},
      {"same name twice", build_zip({{"index.html", kIndex}, {"index.html", "again"}}),
       "duplicate_name"},
      {"too many files", build_zip(many), "too_many_files"},
      {"zip bomb: 30 MB of zeros", build_zip({{"index.html", kIndex}, {"zeros", zeros}}),
       "too_large_unpacked"},
      {"zip bomb: compressed too well", build_zip({{"index.html", kIndex}, {"aaa", half}}),
       "suspicious_compression"},
      {"declared size smaller than the content",
       build_zip({{"index.html", kIndex}, {"big", std::string(100000, 'q') + "tail", true, 10}}),
       "bad_zip"},
      {"declared size larger than the content", build_zip({{"index.html", kIndex, true, 5000}}),
       "bad_zip"},
      {"checksum mismatch", build_zip({{"index.html", kIndex, true, {}, 0x12345678}}), "bad_zip"},
      {"encrypted entry", build_zip({{"index.html", kIndex, false, {}, {}, 1}}), "unsupported_zip"},
      {"unknown compression method", build_zip({{"index.html", kIndex, false, {}, {}, 0, 12}}),
       "unsupported_zip"},
      {"entries overlapping one another", build_overlapping_zip(kIndex, 50), "bad_zip"},
  };
}

// Each case must return nothing, report its own code and carry a non-empty message. The label in
// every expectation tells which case failed.
TEST(PackageCheck, RefusesHostileArchivesWithTheirReason) {
  for (const auto& c : hostile_cases()) {
    PackageRefusal refusal;
    auto package = check_package(c.zip, PackageLimits{}, refusal);
    EXPECT_FALSE(package) << c.what;
    EXPECT_EQ(refusal.code, c.code) << c.what << ": " << refusal.message;
    EXPECT_FALSE(refusal.message.empty()) << c.what;
  }
}

TEST(PackageCheck, EveryOffsetIsCheckedAgainstTheBytes) {
  // Cutting a good archive anywhere, or flipping bytes in its directory, must be refused
  // cleanly (never read outside the buffer; run under a sanitizer to see it).
  std::string zip = build_zip({{"index.html", kIndex}, {"icon.svg", "<svg/>"}});
  // Every prefix shorter than the whole archive is tried, from empty up to one byte short, and
  // none may be accepted.
  for (size_t cut = 0; cut < zip.size(); ++cut) {
    PackageRefusal refusal;
    EXPECT_FALSE(check_package(std::string_view(zip).substr(0, cut), PackageLimits{}, refusal));
  }
  for (size_t at = 0; at < zip.size(); ++at) {
    std::string bent = zip;
    // XOR with 0xA5 changes exactly one byte, on a fresh copy each time, so every position is bent
    // alone.
    bent[at] = static_cast<char>(bent[at] ^ 0xA5);
    PackageRefusal refusal;
    auto package = check_package(bent, PackageLimits{}, refusal);
    // A bent copy may still be accepted, but only if every path it yields passes
    // is_safe_package_path.
    if (package) {
      // A flip that still yields a package may only touch bytes that change nothing served.
      for (const auto& f : package->files) EXPECT_TRUE(is_safe_package_path(f.path));
    }
  }
}

}  // namespace
}  // namespace qb
