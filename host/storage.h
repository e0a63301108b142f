// Where the web view keeps the page's persistent data (local storage, IndexedDB, caches).
#pragma once

#include <optional>
#include <string>

namespace quillbin {

struct StorageFolders {
  std::string data;   // $XDG_DATA_HOME/quillbin, else ~/.local/share/quillbin
  std::string cache;  // $XDG_CACHE_HOME/quillbin, else ~/.cache/quillbin
};

// Makes both folders if needed and leaves them private to the user (mode 0700): IndexedDB
// keeps the device's signing key as plain bytes. Nothing, with `error` set, when that fails.
std::optional<StorageFolders> prepare_storage(std::string* error);

}  // namespace quillbin
