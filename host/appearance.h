// Light or dark, as the desktop prefers: the portal's org.freedesktop.appearance color-scheme,
// read at start and followed while the program runs. The page sees it as prefers-color-scheme.
#pragma once

namespace quillbin {

class SessionBus;

// `bus` may be null: the desktop's preference is then unknown and GTK's default holds.
void follow_desktop_appearance(SessionBus* bus);

}  // namespace quillbin
