// Saves a file the page made (the person's data) where the person chooses, through the
// desktop's own save dialog: the desktop portal's FileChooser.SaveFile, else, on a desktop
// without the portal, GTK's native file chooser. The dialog opens in the Downloads folder (the
// XDG user dir; the home folder when there is none) with the page's file name.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quillbin {

class SessionBus;

// The largest file the page may hand over to be saved.
constexpr size_t kMaxSavedFileBytes = 256u << 20;

// Where a file went: its folder as a person reads it ("~/Downloads") and its name.
struct SavedFile {
  std::string folder;
  std::string name;
};

// Gets where the file went; nullopt with an empty `error` when the person cancelled, else why
// nothing was saved.
using SaveDone =
    std::function<void(const std::optional<SavedFile>& saved, const std::string& error)>;

// A suggested name is one file name: not empty, no "/", not starting with ".", UTF-8, at
// most 255 bytes.
bool is_suggested_file_name(const std::string& name);

// The Downloads folder of the XDG user dirs; the home folder when it isn't set.
std::string downloads_folder();

// `path`'s folder as a person reads it: under the home folder it starts with "~".
SavedFile saved_file_at(const std::string& path);

class FileSaver {
 public:
  // `bus` may be null: the GTK chooser is used then. `parent` answers the window a dialog
  // belongs to.
  FileSaver(SessionBus* bus, std::function<GtkWindow*()> parent);

  // Asks where to save `contents` as `name`, then writes it there (replacing a file the
  // person chose to replace). Calls `done` once, on the main loop.
  void save(const std::string& name, std::string contents, SaveDone done);

 private:
  void save_with_portal(const std::string& name, std::string contents, SaveDone done);
  void save_with_gtk(const std::string& name, std::string contents, SaveDone done);

  SessionBus* bus_;
  std::function<GtkWindow*()> parent_;
  unsigned next_token_ = 1;
};

}  // namespace quillbin
