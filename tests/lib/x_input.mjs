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

/** The ids of the tooltip windows now shown (GTK's are override-redirect windows of type TOOLTIP). */
export function shownTooltips() {
  const query = (...args) => { try { return execFileSync(args[0], args.slice(1), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }); } catch { return ''; } };
  const ids = [...query('xwininfo', '-root', '-children').matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]);
  return ids.filter((id) => /Map State: IsViewable/.test(query('xwininfo', '-id', id)) &&
    /_NET_WM_WINDOW_TYPE_TOOLTIP/.test(query('xprop', '-id', id, '_NET_WM_WINDOW_TYPE')));
}
