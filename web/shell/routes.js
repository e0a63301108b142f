// Following routes: the page's fragment, and the quillbin:// links the program is given.
import { state } from './state.js';
import { dismissSheet, sheetOpen } from './sheets.js';
import { render } from './views.js';
import { ejectSlot, openSlot } from './slot.js';
import { claimCode } from './linking.js';
import { addShared } from './sharing.js';
import { joinRoom } from './rooms.js';
import { routeIn, routeNamed } from './route_names.js';

/** How the shell follows each route that carries a value (route_names.js has their patterns). */
const FOLLOW = {
  link: async (secret) => {
    history.replaceState(null, '', '#/me');
    await render();
    claimCode(secret);
  },
  // Not waited for: the question stays up while the start goes on.
  add: (id) => { addShared(id); },
  join: async (code) => {
    history.replaceState(null, '', '#/shared');
    await render();
    joinRoom(code);
  },
};

/** Follows the fragment: link, add, join and play routes, else a tab. Harmless when run twice. */
export async function route() {
  if (sheetOpen()) dismissSheet();
  const hash = location.hash;
  const named = routeIn(hash, '#/');
  let m;
  if (named) {
    await FOLLOW[named[0]](named[1]);
  } else if ((m = /^#\/play\/(\w+)\/(.+)$/.exec(hash))) {
    let id = m[2];
    try { id = decodeURIComponent(id); } catch { /* a stray "%" stays as typed */ }
    await openSlot(m[1], id);
  } else if (state.slot) {
    await ejectSlot(false);
  } else {
    await render();
  }
}

/** Maps one quillbin:// link onto a route; the route's own patterns decide what it is worth. */
export function openLink(url) {
  const text = String(url ?? '');
  const name = routeNamed(text, 'quillbin://');
  const value = name && /^[A-Za-z0-9_-]+/.exec(text.slice('quillbin://'.length + name.length + 1))?.[0];
  if (value) location.hash = `#/${name}/${value}`;
}

/** Follows the links the program was started with, then every link opened while it runs. */
export async function listenForLinks() {
  const links = window.quillbinNative?.links;
  if (!links) return;
  let startLinks = null;
  try { startLinks = await links.getCurrent(); } catch { /* none */ }
  for (const url of Array.isArray(startLinks) ? startLinks : []) openLink(url);
  try {
    await links.onOpenUrl((urls) => { for (const url of Array.isArray(urls) ? urls : []) openLink(url); });
  } catch {
    // Without the subscription, links opened later simply don't arrive.
  }
}
