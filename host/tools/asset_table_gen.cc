// Build-time tool: compiles the page assets of a web folder into a C++ source.
//
//   asset_table_gen --web DIR --out FILE.cc --api URL [--function NAME] [--require-all]
//                   [--icon PNG]
//
// Every regular file under DIR (hidden files aside) becomes one entry, compressed with Brotli,
// in a table sorted by path. env.js gets the build's service address in place of the
// development one. With --require-all the build stops, naming every page asset that is missing.
// With --icon the PNG is also compiled in, uncompressed, as the window icon.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/content_type.h"

namespace fs = std::filesystem;

namespace {

// The page assets the shell cannot do without.
constexpr const char* kRequiredAssets[] = {
    "/index.html",
    "/style.css",
    "/app.js",
    "/api.js",
    "/sync.js",
    "/room.js",
    "/native.js",
    "/config.js",
    "/env.js",
    "/vendor/fflate.js",
    "/vendor/qrcode.js",
    "/mark.svg",
    "/icon.png",
    "/cartridges/index.json",
    "/cartridges/notes/cartridge.json",
    "/cartridges/notes/index.html",
    "/cartridges/notes/blank.js",
    "/cartridges/notes/icon.svg",
    "/cartridges/notes/demo/index.html",
    "/cartridges/timer/cartridge.json",
    "/cartridges/timer/index.html",
    "/cartridges/timer/blank.js",
    "/cartridges/timer/icon.svg",
    "/cartridges/timer/demo/index.html",
    "/cartridges/groceries/cartridge.json",
    "/cartridges/groceries/index.html",
    "/cartridges/groceries/blank.js",
    "/cartridges/groceries/icon.svg",
    "/cartridges/groceries/demo/index.html",
    "/cartridges/dice/cartridge.json",
    "/cartridges/dice/index.html",
    "/cartridges/dice/blank.js",
    "/cartridges/dice/icon.svg",
    "/cartridges/dice/demo/index.html",
};

// env.js as it is kept in git; the build's address replaces the quoted literal.
constexpr std::string_view kDevelopmentEnvLine =
    "export const BUILD_API = 'http://localhost:8790';";
constexpr std::string_view kDevelopmentApi = "http://localhost:8790";

struct Options {
  fs::path web, out, icon;
  std::string api, function = "page_assets";
  bool require_all = false;
};

struct Entry {
  std::string path;
  std::string raw;
  std::string compressed;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "asset_table_gen: " << message << "\n";
  std::exit(1);
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--web") o.web = value();
    else if (arg == "--out") o.out = value();
    else if (arg == "--api") o.api = value();
    else if (arg == "--function") o.function = value();
    else if (arg == "--icon") o.icon = value();
    else if (arg == "--require-all") o.require_all = true;
    else return std::nullopt;
  }
  if (o.web.empty() || o.out.empty() || o.api.empty()) return std::nullopt;
  return o;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The address ends up inside a quoted JavaScript literal, so it must be a plain http(s) URL.
void check_api(const std::string& api) {
  bool plain = std::all_of(api.begin(), api.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '\'' && c != '"' && c != '\\' && c != '`';
  });
  if (!plain || !(api.starts_with("https://") || api.starts_with("http://")) ||
      api.ends_with('/')) {
    fail("QUILLBIN_API must be an http(s) address without a trailing slash, got: " + api);
  }
}

std::string substitute_api(std::string env_js, const std::string& api) {
  auto at = env_js.find(kDevelopmentEnvLine);
  if (at == std::string::npos) {
    fail("web/env.js must contain exactly: " + std::string(kDevelopmentEnvLine));
  }
  auto literal = at + kDevelopmentEnvLine.find(kDevelopmentApi);
  env_js.replace(literal, kDevelopmentApi.size(), api);
  return env_js;
}

std::string brotli(const std::string& raw, const std::string& path) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                             raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("cannot compress " + path);
  }
  out.resize(out_size);
  return out;
}

bool hidden(const fs::path& relative) {
  return std::any_of(relative.begin(), relative.end(),
                     [](const fs::path& part) { return part.string().starts_with('.'); });
}

std::vector<Entry> collect(const Options& o) {
  std::vector<Entry> entries;
  std::error_code error;
  if (!fs::is_directory(o.web, error)) fail("no web folder at " + o.web.string());
  for (const auto& item : fs::recursive_directory_iterator(o.web)) {
    if (!item.is_regular_file()) continue;
    fs::path relative = fs::relative(item.path(), o.web);
    if (hidden(relative)) continue;
    Entry e;
    e.path = "/" + relative.generic_string();
    e.raw = read_file(item.path());
    if (e.path == "/env.js") e.raw = substitute_api(std::move(e.raw), o.api);
    e.compressed = brotli(e.raw, e.path);
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

void require_all(const std::vector<Entry>& entries, const fs::path& web) {
  std::vector<std::string> missing;
  for (const char* wanted : kRequiredAssets) {
    bool found = std::any_of(entries.begin(), entries.end(),
                             [&](const Entry& e) { return e.path == wanted; });
    if (!found) missing.push_back(wanted);
  }
  if (missing.empty()) return;
  std::ostringstream message;
  message << missing.size() << " of the " << std::size(kRequiredAssets)
          << " page assets are missing from " << web.string() << ":";
  for (const auto& m : missing) message << "\n  " << m;
  fail(message.str());
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

std::string c_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void write_source(const Options& o, const std::vector<Entry>& entries) {
  std::ostringstream out;
  out << "// Generated by asset_table_gen from " << o.web.filename().string() << "/. Do not edit.\n"
      << "#include <cstddef>\n#include <string_view>\n\n#include \"asset.h\"\n\n"
      << "namespace quillbin {\nnamespace {\n\n";
  for (size_t i = 0; i < entries.size(); ++i)
    write_bytes(out, "kData" + std::to_string(i), entries[i].compressed);
  out << "\nconst Asset kTable[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::string type(quillbin::common::page_asset_type(e.path));
    out << "    {" << c_string(e.path) << ", " << c_string(type) << ", kData" << i << ", "
        << e.compressed.size() << ", " << e.raw.size() << "},\n";
  }
  if (entries.empty()) out << "    {\"\", \"\", nullptr, 0, 0},\n";
  out << "};\n\n}  // namespace\n\n"
      << "AssetTable " << o.function << "() { return AssetTable(kTable, " << entries.size()
      << "); }\n";
  if (!o.icon.empty()) {
    out << "\n";
    write_bytes(out, "kWindowIconPng", read_file(o.icon));
    out << "std::span<const unsigned char> window_icon_png() { return kWindowIconPng; }\n";
  }
  out << "\n}  // namespace quillbin\n";

  std::string text = out.str();
  fs::path partial = o.out;
  partial += ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) fail("cannot write " + partial.string());
  }
  fs::rename(partial, o.out);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: asset_table_gen --web DIR --out FILE.cc --api URL [--function NAME] "
                 "[--require-all] [--icon PNG]\n";
    return 2;
  }
  check_api(options->api);
  auto entries = collect(*options);
  if (options->require_all) require_all(entries, options->web);
  write_source(*options, entries);
  return 0;
}
