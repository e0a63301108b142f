// Real X input for the desktop tests (xdotool through XTEST), for what WebDriver can't reach:
// the program's own GTK windows, and the pointer as a person moves it.
import { execFileSync } from 'node:child_process';

/** Runs xdotool with `args` and answers its output, trimmed. */
export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

/** The ids of the mapped windows whose title is exactly `title` (none: []). */
export function windowsTitled(title) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  try {
    return xdotool('search', '--onlyvisible', '--name', `^${escaped}$`).split('\n').filter(Boolean);
  } catch { return []; }  // xdotool exits 1 when it finds none
}
