// Personal sync: keeps each cartridge's stored keys in step across the person's devices.
// Local storage stays what cartridges read; a key with an unsent local change is never
// overwritten by the service's copy, and among devices the last write to reach the service wins.
import { api } from './api.js';

const BATCH = 100;
const DEBOUNCE_MS = 400;

/** Change generations: cartridge key → (key name → how often it changed in this page's life). */
const generations = new Map();
const debouncers = new Map();
/** The last step queued for each cartridge key; steps of one cartridge never overlap. */
const chains = new Map();
let canSync = () => false;

/** The local storage key of one synced value. */
export function storeKey(ck, k) { return `qb:store:${ck}:${k}`; }
const dirtyKey = (ck) => `qb:dirty:${ck}`;
const cursorKey = (ck) => `qb:cursor:${ck}`;
const wirePath = (ck) => `/v1/store/${encodeURIComponent(ck)}`;

/** Sets the gate that answers whether syncing may happen now. */
export function configureSync(gate) { canSync = typeof gate === 'function' ? gate : () => false; }

function gateOpen() {
  try { return canSync() === true; } catch { return false; }
}

function readDirty(ck) {
  try {
    const keys = JSON.parse(localStorage.getItem(dirtyKey(ck)));
    return Array.isArray(keys) ? keys.filter((k) => typeof k === 'string') : [];
  } catch { return []; }
}

function writeDirty(ck, keys) {
  if (keys.length) localStorage.setItem(dirtyKey(ck), JSON.stringify(keys));
  else localStorage.removeItem(dirtyKey(ck));
}

function generation(ck, key) { return generations.get(ck)?.get(key) || 0; }

/** Runs `step` after every step queued before it for this cartridge, failed ones included. */
function serial(ck, step) {
  const run = (chains.get(ck) || Promise.resolve()).then(step);
  chains.set(ck, run.then(() => {}, () => {}));
  return run;
}

/** A cartridge wrote or removed `key`: remember it as unsent and send it shortly. */
export function changed(ck, key) {
  key = String(key);
  const dirty = readDirty(ck);
  if (!dirty.includes(key)) {
    dirty.push(key);
    writeDirty(ck, dirty);
  }
  if (!generations.has(ck)) generations.set(ck, new Map());
  generations.get(ck).set(key, generation(ck, key) + 1);
  clearTimeout(debouncers.get(ck));
  debouncers.set(ck, setTimeout(() => {
    debouncers.delete(ck);
    if (gateOpen()) serial(ck, () => push(ck)).catch(() => {});
  }, DEBOUNCE_MS));
}

/** Reads the stored values of `keys` as wire changes; unreadable text is left out. */
function changesFor(ck, keys) {
  const changes = [];
  const unreadable = [];
  for (const key of keys) {
    const text = localStorage.getItem(storeKey(ck, key));
    if (text === null) { changes.push({ key, removed: true }); continue; }
    try { changes.push({ key, value: JSON.parse(text) }); } catch { unreadable.push(key); }
  }
  return { changes, unreadable };
}

/** Sends what is dirty, 100 keys at a time; a failed batch leaves it and the rest dirty. */
async function push(ck) {
  const snapshot = readDirty(ck);
  while (snapshot.length) {
    const batch = snapshot.slice(0, BATCH);
    const noted = batch.map((key) => generation(ck, key));
    const { changes, unreadable } = changesFor(ck, batch);
    // A value no one can read would fail every send after it; it is not worth keeping dirty.
    if (unreadable.length) console.warn('sync', ck, 'dropping unreadable values of', unreadable.join(', '));
    if (changes.length) await api('POST', wirePath(ck), { changes });
    const delivered = new Set(batch.filter((key, i) => generation(ck, key) === noted[i]));
    writeDirty(ck, readDirty(ck).filter((key) => !delivered.has(key)));
    snapshot.splice(0, batch.length);
  }
}

/** Fetches what changed since the cursor; answers the keys it wrote or removed. */
async function pull(ck) {
  const stored = localStorage.getItem(cursorKey(ck));
  const first = stored === null;
  let cursor = first ? '0' : stored;
  const known = new Set();
  const changedKeys = [];
  const report = (key) => { if (!changedKeys.includes(key)) changedKeys.push(key); };
  for (;;) {
    const page = await api('GET', `${wirePath(ck)}?since=${encodeURIComponent(cursor)}`);
    const dirty = new Set(readDirty(ck));
    for (const item of Array.isArray(page?.items) ? page.items : []) {
      if (!item || typeof item.key !== 'string') continue;
      known.add(item.key);
      if (dirty.has(item.key)) continue; // the unsent local change wins and goes up next
      const where = storeKey(ck, item.key);
      if (item.removed === true) {
        if (localStorage.getItem(where) !== null) { localStorage.removeItem(where); report(item.key); }
      } else {
        const text = JSON.stringify(item.value === undefined ? null : item.value);
        if (localStorage.getItem(where) !== text) { localStorage.setItem(where, text); report(item.key); }
      }
    }
    const next = page?.cursor == null ? cursor : String(page.cursor);
    // A service that says "more" without moving the cursor would keep us asking for ever.
    if (page?.more !== true || next === cursor) { cursor = next; break; }
    cursor = next;
  }
  localStorage.setItem(cursorKey(ck), cursor);
  if (first) uploadUnknown(ck, known);
  return changedKeys;
}

/** First sync on this device: what it saved before ever syncing goes up. */
function uploadUnknown(ck, known) {
  const dirty = readDirty(ck);
  const inDirty = new Set(dirty);
  for (const key of storedKeys(ck)) {
    if (!known.has(key) && !inDirty.has(key)) dirty.push(key);
  }
  if (dirty.length === inDirty.size) return;
  writeDirty(ck, dirty);
  serial(ck, () => push(ck)).catch((err) => console.warn('sync', ck, err?.message));
}

function storedKeys(ck) {
  const prefix = storeKey(ck, '');
  const keys = [];
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i);
    if (k !== null && k.startsWith(prefix)) keys.push(k.slice(prefix.length));
  }
  return keys;
}

/**
 * Sends what is unsent, then fetches what other devices changed. Resolves to the changed
 * key names; never fails (a failure is logged and answers an empty list).
 */
export function sync(ck) {
  if (!gateOpen()) return Promise.resolve([]);
  return serial(ck, async () => {
    try {
      await push(ck);
    } catch (err) {
      // Offline: the fetch would fail the same way. Any other refusal keeps its keys
      // dirty but must not keep this device from hearing about the others' changes.
      if (err?.status === 0) throw err;
      console.warn('sync', ck, err?.message);
    }
    return pull(ck);
  }).catch((err) => {
    if (err?.status !== 0) console.warn('sync', ck, err?.message);
    return [];
  });
}

/** Copies every stored key of one cartridge to another that doesn't have it yet. */
export function copyStore(fromCk, toCk) {
  for (const key of storedKeys(fromCk)) {
    if (localStorage.getItem(storeKey(toCk, key)) !== null) continue;
    localStorage.setItem(storeKey(toCk, key), localStorage.getItem(storeKey(fromCk, key)));
    changed(toCk, key);
  }
}

/**
 * Keeps the open cartridge current; the shell passes how to reach its state:
 *   slot()           the slot record now open, or null
 *   visible()        whether the page is visible
 *   post(slot, event, data)  sends an event to that slot's cartridge
 * Posts "store" with the changed keys only when the same slot is still open.
 */
export async function syncOpenSlotWith({ slot, visible, post }) {
  const open = slot();
  if (!open || !visible()) return;
  const keys = await sync(open.cartKey);
  if (keys.length && slot() === open) post(open, 'store', { keys });
}
