// Loading state: the built-in catalogue from the page assets, the cached cloud shelf from the
// device, and who this device is and what is on its cloud shelf from the service.
import { api, ApiError } from '../api.js';
import * as native from '../native.js';
import { forgetCursors, syncEverything } from '../sync.js';
import { state } from './state.js';
import { readLocal, writeLocal } from './local_storage.js';
import { toast } from './sheets.js';

/** This device as the service sees it; an unreachable service is a quiet offline. */
export async function loadMe() {
  try {
    state.me = await api('GET', '/v1/me');
    state.online = true;
    state.removed = false;
    noticePerson(state.me?.person?.id);
  } catch (err) {
    state.online = false;
    state.removed = err instanceof ApiError && err.code === 'device_removed';
    if (!(err instanceof ApiError && err.status === 0)) console.warn('me', err?.message ?? err);
  }
}

/**
 * A device that joined another person starts every cartridge's sync afresh: a first sync brings
 * the person's data and sends up what this device has that the person lacks.
 */
function noticePerson(id) {
  if (typeof id !== 'string' || !id) return;
  const before = readLocal('qb:person');
  if (before === id) return;
  writeLocal('qb:person', id);
  if (!before) return;
  forgetCursors();
  syncEverything();
}

/** The cloud shelf, kept as the cache that the next start draws from before the service answers. */
export async function loadCloud() {
  if (!state.online) return;
  try {
    const [carts, rooms] = await Promise.all([api('GET', '/v1/cartridges'), api('GET', '/v1/rooms')]);
    const before = state.rooms;
    state.carts = Array.isArray(carts.cartridges) ? carts.cartridges : [];
    state.rooms = Array.isArray(rooms.rooms) ? rooms.rooms : [];
    writeLocal('qb:cache', JSON.stringify({ carts: state.carts, rooms: state.rooms }));
    tellLetIn(before, state.rooms);
  } catch (err) {
    console.warn('shelf', err?.message ?? err);
  }
}

/**
 * Tells the person about each room they were waiting for and are now in: the notification
 * promised when they asked to join. `before` is the list last seen, the cached one after a
 * start, so a let-in that came while the shell was closed is told too.
 */
function tellLetIn(before, after) {
  const waited = new Set(before.filter((r) => r?.my_status === 'pending').map((r) => r.id));
  for (const room of after) {
    if (!waited.has(room.id) || room.my_status === 'pending' || room.state !== 'live') continue;
    const title = `You're in ${room.name}`;
    const body = 'The owner let you in. It\'s on your shelf now.';
    if (document.visibilityState === 'visible') toast(`${title}. ${body}`);
    else native.showNotification({ title, body }).catch(() => {});
  }
}

/** The built-in catalogue from the page assets. */
export async function loadBuiltins() {
  const res = await fetch('cartridges/index.json');
  if (!res.ok) throw new Error(`catalogue answered ${res.status}`);
  const list = await res.json();
  state.builtins = Array.isArray(list) ? list : [];
}

/** Puts the last cloud shelf into state, so a start without the service still shows it. */
export function readCache() {
  try {
    const cache = JSON.parse(readLocal('qb:cache'));
    if (!cache || typeof cache !== 'object') return;
    if (Array.isArray(cache.carts)) state.carts = cache.carts;
    if (Array.isArray(cache.rooms)) state.rooms = cache.rooms;
  } catch {
    // An unreadable cache is as good as none.
  }
}
