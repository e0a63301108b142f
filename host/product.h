// The program's identity and compiled-in settings: it has no configuration file and no options.
#pragma once

#include <string>
#include <string_view>

#ifndef QUILLBIN_API
#error "QUILLBIN_API must be defined by the build"
#endif

namespace quillbin {

inline constexpr std::string_view kProductName = "Quillbin";
inline constexpr std::string_view kProductDescription = "Quillbin: a shell for cartridges";
inline constexpr std::string_view kLinkScheme = "quillbin";

// The pages' own scheme and origin. `quillbin://` is the link scheme, a different thing.
inline constexpr std::string_view kAssetScheme = "quillbin-app";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "quillbin-app://localhost";
inline constexpr std::string_view kEntryUrl = "quillbin-app://localhost/index.html";

// The service's base address this program was built for.
inline constexpr std::string_view kBuildApi = QUILLBIN_API;

inline constexpr int kStartWidth = 1100, kStartHeight = 760;
inline constexpr int kMinWidth = 360, kMinHeight = 520;

// The running version (semantic), set per program by the build (host/version.cc).
std::string_view product_version();

// The updater's minisign public key and endpoint, compiled in. A build with the development
// key (not a release build) also takes the endpoint from $QUILLBIN_UPDATE_ENDPOINT, which the
// tests point at their own loopback feed; a release build has no such door.
std::string_view update_public_key();
std::string update_endpoint();

// The reverse-domain name that identifies the program to the desktop: the labels of the
// service's host in reverse order, then ".shell" ("https://api.example.org" gives
// "org.example.api.shell"). Labels are made valid application-id elements.
std::string application_identifier(std::string_view api);

}  // namespace quillbin
