// Makes the program the desktop's handler of `quillbin://` links: a desktop entry in
// $XDG_DATA_HOME/applications naming this program file, with its icon, chosen as the default
// application for x-scheme-handler/quillbin.
#pragma once

#include <span>
#include <string>

namespace quillbin {

// Writes the entry and icon when they are missing or out of date (the program file moved)
// and makes the entry the scheme's default handler. Problems are reported on stderr only:
// the program runs without the registration.
void register_link_handler(const std::string& identifier, std::span<const unsigned char> icon_png);

// The entry's text for a program file at `program`.
std::string desktop_entry_text(const std::string& identifier, const std::string& program);

}  // namespace quillbin
