// An uploaded cartridge package (a zip), as anyone signed in may send it: the check answers a
// package or a refusal with a code, and a package it accepts keeps every promise of the check
// (safe names, each once, an index.html, within the counts and sizes).
#include <set>
#include <string>

#include "fuzz_input.h"
#include "package/package_check.h"
#include "package/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view zip(reinterpret_cast<const char*>(data), size);
  // Small limits, so the fuzzer meets them with small archives.
  qb::PackageLimits limits{8, 64 * 1024, 100, 1024};
  qb::PackageRefusal refusal;
  auto package = qb::check_package(zip, limits, refusal);
  fuzz::expect(package.has_value() != !refusal.code.empty(), "a package or a refusal's code");

  // The reader alone, on entries the check would refuse for their names or kinds (of a size
  // the check would let through: the service never unpacks more).
  qb::ZipError error;
  if (auto entries = qb::read_zip_directory(zip, limits.max_files, error)) {
    fuzz::expect(entries->size() <= limits.max_files, "entries within the bound");
    for (const auto& entry : *entries) {
      if (entry.uncompressed_size > limits.max_unpacked_bytes) continue;
      auto bytes = qb::extract_zip_entry(zip, entry, error);
      if (bytes) fuzz::expect(bytes->size() == entry.uncompressed_size, "the declared size");
    }
  }
  if (!package) return 0;
  std::set<std::string> names;
  uint64_t total = 0;
  for (const auto& file : package->files) {
    fuzz::expect(qb::is_safe_package_path(file.path), "accepted names are safe");
    fuzz::expect(names.insert(file.path).second, "each name once");
    total += file.bytes.size();
  }
  fuzz::expect(names.count("index.html") == 1, "an index.html");
  fuzz::expect(package->files.size() <= limits.max_files, "within the file count");
  fuzz::expect(total <= limits.max_unpacked_bytes, "within the unpacked size");
  return 0;
}
