// Personal sync: keeps each cartridge's stored keys in step across the person's devices.
// Local storage stays what cartridges read. A plain key with an unsent local change is never
// overwritten by the service's copy, and among devices the last write to reach the service wins.
// A key the cartridge declared a collection of records (a notebook, a list) is merged record by
// record instead, so two devices that wrote different records while apart both keep both.
import { api, signedSocket } from './api.js';

const BATCH = 100;
/** A batch's values together stay well under the service's body limit for the store. */
const BATCH_BYTES = 4 * 1024 * 1024;
/** The largest value the service keeps, as JSON text in UTF-8. */
export const MAX_VALUE_BYTES = 1024 * 1024;
const DEBOUNCE_MS = 400;
/** How long a deletion is remembered, so a device that was away that long still learns of it. */
const GONE_KEPT_MS = 90 * 24 * 3600 * 1000;
/** Statuses with which the service says it will never take a change as it was sent. */
const REFUSING = new Set([400, 413, 422]);

/** Change generations: cartridge key → (key name → how often it changed in this page's life). */
const generations = new Map();
const debouncers = new Map();
/** The last step queued for each cartridge key; steps of one cartridge never overlap. */
const chains = new Map();
let canSync = () => false;
let hooks = {};

/** The local storage key of one synced value. */
export function storeKey(ck, k) { return `qb:store:${ck}:${k}`; }

/** The key names stored under a prefix, in the storage's own order. */
export function keysUnder(prefix) {
  const keys = [];
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i);
    if (k !== null && k.startsWith(prefix)) keys.push(k.slice(prefix.length));
  }
  return keys;
}
const dirtyKey = (ck) => `qb:dirty:${ck}`;
const cursorKey = (ck) => `qb:cursor:${ck}`;
const recordsKey = (ck, k) => `qb:records:${ck}:${k}`;
const refusedKey = (ck) => `qb:refused:${ck}`;
const wirePath = (ck) => `/v1/store/${encodeURIComponent(ck)}`;

/**
 * Sets the gate that answers whether syncing may happen now, and what the shell wants to hear:
 *   refused(ck, keys)   changes of these keys were refused for good (told once per key)
 *   activity()          the dirty sets or the service's reachability may have changed
 */
export function configureSync(gate, on = {}) {
  canSync = typeof gate === 'function' ? gate : () => false;
  hooks = on || {};
}

function gateOpen() {
  try { return canSync() === true; } catch { return false; }
}

function tell(name, ...args) {
  try { hooks[name]?.(...args); } catch (err) { console.warn('sync', name, err?.message ?? err); }
}

function readJson(key, fallback) {
  try {
    const v = JSON.parse(localStorage.getItem(key));
    return v ?? fallback;
  } catch { return fallback; }
}

function readDirty(ck) {
  const keys = readJson(dirtyKey(ck), []);
  return Array.isArray(keys) ? keys.filter((k) => typeof k === 'string') : [];
}

function writeDirty(ck, keys) {
  if (keys.length) localStorage.setItem(dirtyKey(ck), JSON.stringify(keys));
  else localStorage.removeItem(dirtyKey(ck));
  tell('activity');
}

function markDirty(ck, key) {
  const dirty = readDirty(ck);
  if (!dirty.includes(key)) {
    dirty.push(key);
    writeDirty(ck, dirty);
  }
}

function generation(ck, key) { return generations.get(ck)?.get(key) || 0; }

/** Runs `step` after every step queued before it for this cartridge, failed ones included. */
function serial(ck, step) {
  const run = (chains.get(ck) || Promise.resolve()).then(step);
  chains.set(ck, run.then(() => {}, () => {}));
  return run;
}

/** Queues a send of `ck` shortly after its last change. */
function sendSoon(ck) {
  clearTimeout(debouncers.get(ck));
  debouncers.set(ck, setTimeout(() => {
    debouncers.delete(ck);
    if (gateOpen()) serial(ck, () => push(ck)).then(() => reached(true), (err) => reached(err?.status !== 0));
  }, DEBOUNCE_MS));
}

/**
 * A cartridge wrote or removed `key`: remember it as unsent and send it shortly. Answers true
 * when the stored value was amended on the way (a collection write that would have dropped
 * records the cartridge had not read yet keeps them): the cartridge should read it again.
 */
export function changed(ck, key) {
  key = String(key);
  const amended = isDeclared(ck, key) ? stampWrite(ck, key) : false;
  markDirty(ck, key);
  if (!generations.has(ck)) generations.set(ck, new Map());
  generations.get(ck).set(key, generation(ck, key) + 1);
  sendSoon(ck);
  return amended;
}

// ==== Collections of records under one key ====
//
// The value stays what the cartridge wrote: an array of records, or an object of records by
// name. Each record is known by its `id` (by its name in an object); records without one are
// known by their content. Beside the value the device keeps, per key, when each record last
// changed and when each deleted one went ("qb:records:{ck}:{k}": {live: {id: [at, hash]},
// gone: {id: at}}). The stamps travel with the value as `merge` ({live: {id: at}, gone}), so
// every device (and the service) merges the same way: per record the later change wins, a
// deletion wins over changes made before it, and deletions are forgotten after GONE_KEPT_MS.

/** Records of this page's life that arrived from the service: ck\0key → (id → arrival no.). */
const arrivals = new Map();
/** The arrival number at the cartridge's last read of a key: ck\0key → number. */
const lastRead = new Map();
let arrivalCount = 0;
const slotOf = (ck, key) => `${ck}\u0000${key}`;

/** Declares `key` of `ck` a collection of records, merged record by record from now on. */
export function declareRecords(ck, key) {
  key = String(key);
  if (isDeclared(ck, key)) return;
  const meta = { live: {}, gone: {} };
  // What is there already counts as written at the beginning of time: any stamped change wins.
  const value = readJson(storeKey(ck, key), null);
  for (const [id, rec] of entries(value) || []) meta.live[id] = [0, hashOf(rec)];
  localStorage.setItem(recordsKey(ck, key), JSON.stringify(meta));
}

function isDeclared(ck, key) { return localStorage.getItem(recordsKey(ck, key)) !== null; }

/** The cartridge read `key`: records that arrived before now are ones it has seen. */
export function noteRead(ck, key) { lastRead.set(slotOf(ck, String(key)), arrivalCount); }

function readMeta(ck, key) {
  const m = readJson(recordsKey(ck, key), {});
  return { live: m && typeof m.live === 'object' ? m.live : {}, gone: m && typeof m.gone === 'object' ? m.gone : {} };
}

/** JSON text with every object's names in order: the service gives records back so. */
function canonical(v) {
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  if (v !== null && typeof v === 'object') {
    return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${canonical(v[k])}`).join(',')}}`;
  }
  return JSON.stringify(v) ?? 'null';
}

/**
 * A 53-bit hash of a record's canonical JSON text (cyrb53), enough to tell whether it changed.
 * It also names records without an id, on the wire too: the service computes the same
 * (server/storage/record_names.cpp), so this and `canonical` change only together with it.
 */
function hashOf(rec) {
  const text = canonical(rec);
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36);
}

/** Whether a record carries an `id` of its own: a string or a number; any other counts as none. */
function hasId(rec) {
  return rec !== null && typeof rec === 'object' && !Array.isArray(rec)
    && (typeof rec.id === 'string' || typeof rec.id === 'number');
}

/**
 * A collection's records as [id, record] pairs in order, or null when it isn't a collection.
 * Records without an id are named by their content. Two records with one name are both kept:
 * the later is named "name+1" (then "+2", and so on, skipping names taken), which the service
 * names alike and which stays short however often a name repeats.
 */
function entries(value) {
  if (Array.isArray(value)) {
    const seen = new Set();
    const repeats = new Map();
    const out = [];
    for (const rec of value) {
      const base = hasId(rec) ? String(rec.id) : `#${hashOf(rec)}`;
      let id = base;
      if (seen.has(id)) {
        let k = repeats.get(base) ?? 1;
        while (seen.has(`${base}+${k}`)) k += 1;
        repeats.set(base, k + 1);
        id = `${base}+${k}`;
      }
      seen.add(id);
      out.push([id, rec]);
    }
    return out;
  }
  if (value !== null && typeof value === 'object') return Object.entries(value);
  return null;
}

function rebuild(shapeOf, pairs) {
  return Array.isArray(shapeOf) ? pairs.map(([, rec]) => rec) : Object.fromEntries(pairs);
}

/**
 * Stamps a cartridge's write of a declared collection: changed and new records get now, records
 * it left out are deleted, except those that arrived after the cartridge last read the key,
 * which it could not have meant to delete; they are put back. Answers whether it put any back.
 */
function stampWrite(ck, key) {
  const value = readJson(storeKey(ck, key), null);
  const pairs = entries(value);
  if (!pairs) return false; // not a collection now: it goes up as a plain value
  const meta = readMeta(ck, key);
  const now = Date.now();
  const ids = new Set(pairs.map(([id]) => id));
  const fresh = arrivals.get(slotOf(ck, key)) || new Map();
  const seenUpTo = lastRead.get(slotOf(ck, key)) ?? 0;
  const arrived = lastArrived.get(slotOf(ck, key));
  const live = {};
  let kept = null;
  for (const [i, [id, rec]] of pairs.entries()) {
    const h = hashOf(rec);
    const was = meta.live[id];
    const [arrivedAt, before] = fresh.get(id) ?? [0, null];
    if (was && arrivedAt > seenUpTo && h === before && arrived?.has(id)) {
      // Written back as it was before a newer version arrived: the newer one stays.
      pairs[i] = [id, arrived.get(id)];
      kept ||= [];
      live[id] = was;
      continue;
    }
    if (!was && arrivedAt > seenUpTo && h === before && meta.gone[id] !== undefined) {
      // Written back as it was before its deletion arrived: it stays deleted.
      pairs[i] = null;
      kept ||= [];
      continue;
    }
    if (!was || was[1] !== h) {
      live[id] = [Math.max(now, (was?.[0] ?? 0) + 1, (meta.gone[id] ?? 0) + 1), h];
      fresh.delete(id); // the cartridge's own now: a later write that leaves it out deletes it
    } else {
      live[id] = was;
    }
    delete meta.gone[id];
  }
  for (const [id, was] of Object.entries(meta.live)) {
    if (ids.has(id)) continue;
    if ((fresh.get(id)?.[0] ?? 0) > seenUpTo) { (kept ||= []).push(id); live[id] = was; continue; }
    meta.gone[id] = Math.max(now, was[0] + 1);
  }
  if (kept) {
    const out = pairs.filter(Boolean);
    for (const id of kept) {
      if (arrived?.has(id)) out.push([id, arrived.get(id)]);
      else delete live[id];
    }
    localStorage.setItem(storeKey(ck, key), JSON.stringify(rebuild(value, out)));
  }
  writeMeta(ck, key, { live, gone: meta.gone }, now);
  return !!kept;
}

/** The records that arrived most recently per key, to put back what a stale write left out. */
const lastArrived = new Map();

function writeMeta(ck, key, meta, now) {
  for (const [id, at] of Object.entries(meta.gone)) if (at < now - GONE_KEPT_MS) delete meta.gone[id];
  localStorage.setItem(recordsKey(ck, key), JSON.stringify(meta));
}

/** A declared collection's stamps as they go on the wire. */
function wireMerge(meta) {
  return { live: Object.fromEntries(Object.entries(meta.live).map(([id, [at]]) => [id, at])), gone: meta.gone };
}

/**
 * Merges two versions of a collection, each with its stamps ({live: {id: at}, gone: {id: at}};
 * records without a stamp count as written at 0). `theirs` is the service's copy. `mine` gives
 * the order; records only in `theirs` follow the record they follow there. Answers {value,
 * merge} with the merged stamps, or null when either isn't a collection (as the service does).
 * Pure, so every device reaches the same records from the same two versions.
 */
export function mergeRecords(mine, mineMerge, theirs, theirsMerge, now = Date.now()) {
  const a = entries(mine);
  const b = entries(theirs);
  if (!a || !b) return null;
  const am = { live: mineMerge?.live || {}, gone: mineMerge?.gone || {} };
  const bm = { live: theirsMerge?.live || {}, gone: theirsMerge?.gone || {} };
  const gone = {};
  for (const g of [am.gone, bm.gone]) {
    for (const [id, at] of Object.entries(g)) {
      if (Number.isFinite(at) && at >= now - GONE_KEPT_MS && !(gone[id] >= at)) gone[id] = at;
    }
  }
  const stampOf = (m, id) => (Number.isFinite(m.live[id]) ? m.live[id] : 0);
  const bById = new Map(b);
  const live = {};
  const pick = new Map();
  for (const [id, rec] of a) {
    let at = stampOf(am, id);
    let chosen = rec;
    if (bById.has(id)) {
      const bt = stampOf(bm, id);
      const other = bById.get(id);
      // The later change wins; on equal stamps the service's copy does, as it does there.
      if (bt >= at) { at = bt; chosen = other; }
    }
    if (gone[id] !== undefined && gone[id] >= at) continue;
    delete gone[id];
    live[id] = at;
    pick.set(id, chosen);
  }
  // Records only in `theirs` follow the record they follow there (or lead, when none does).
  const following = new Map(); // id in `mine` (or '' for the front) → records of theirs after it
  let anchor = '';
  for (const [id, rec] of b) {
    if (pick.has(id)) { anchor = id; continue; }
    const bt = stampOf(bm, id);
    if (gone[id] !== undefined && gone[id] >= bt) continue;
    delete gone[id];
    live[id] = bt;
    if (!following.has(anchor)) following.set(anchor, []);
    following.get(anchor).push([id, rec]);
  }
  const out = [...(following.get('') || [])];
  for (const [id] of a) {
    if (!pick.has(id)) continue;
    out.push([id, pick.get(id)]);
    out.push(...(following.get(id) || []));
  }
  return { value: rebuild(mine, out), merge: { live, gone } };
}

/** Whether two stamped versions hold the same records and deletions, order aside. */
function sameRecords(x, xm, y, ym) {
  const ex = entries(x) || [];
  const ey = new Map(entries(y) || []);
  if (ex.length !== ey.size) return false;
  for (const [id, rec] of ex) {
    if (!ey.has(id) || hashOf(ey.get(id)) !== hashOf(rec)) return false;
    if ((xm.live[id] ?? 0) !== (ym.live[id] ?? 0)) return false;
  }
  const gx = Object.entries(xm.gone);
  return gx.length === Object.keys(ym.gone).length && gx.every(([id, at]) => ym.gone[id] === at);
}

/**
 * Applies a fetched collection to the device's own: merges, writes what changed, and keeps the
 * key dirty when the device holds something the service lacks. Answers whether the stored value
 * changed.
 */
function applyCollection(ck, key, item) {
  if (!isDeclared(ck, key)) declareRecords(ck, key);
  const where = storeKey(ck, key);
  const mineText = localStorage.getItem(where);
  const mine = readJson(where, null);
  const meta = readMeta(ck, key);
  const mineWire = wireMerge(meta);
  const theirWire = { live: item.merge?.live || {}, gone: item.merge?.gone || {} };
  const now = Date.now();
  const result = mergeRecords(mine, mineWire, item.value, theirWire, now) || { value: item.value, merge: theirWire };
  // The same records as the service's copy: take its order too, so devices agree on one.
  const same = sameRecords(result.value, result.merge, item.value, theirWire);
  const value = same ? item.value : result.value;
  const live = {};
  for (const [id, rec] of entries(value) || []) live[id] = [result.merge.live[id] ?? 0, hashOf(rec)];
  writeMeta(ck, key, { live, gone: result.merge.gone }, now);
  // Remember what arrived, so a write from a cartridge that has not read it yet keeps it.
  const slot = slotOf(ck, key);
  if (!arrivals.has(slot)) arrivals.set(slot, new Map());
  const byId = new Map(entries(value) || []);
  const had = new Map(entries(mine) || []);
  arrivalCount += 1;
  // What the cartridge last read of a record stays its "before" until it reads again.
  const seenUpTo = lastRead.get(slot) ?? 0;
  const arrive = (id, before) => {
    const prior = arrivals.get(slot).get(id);
    arrivals.get(slot).set(id, [arrivalCount, prior && prior[0] > seenUpTo ? prior[1] : before]);
  };
  for (const [id, rec] of byId) {
    const before = had.has(id) ? hashOf(had.get(id)) : null;
    if (before !== hashOf(rec)) arrive(id, before);
  }
  for (const [id, rec] of had) if (!byId.has(id)) arrive(id, hashOf(rec));
  lastArrived.set(slot, byId);
  if (!same) markDirty(ck, key);
  const text = JSON.stringify(value);
  if (text === mineText) return false;
  localStorage.setItem(where, text);
  return true;
}

// ==== Sending ====

/** The UTF-8 length of a text, counted only when it could matter. */
function utf8Length(text) {
  return text.length * 3 <= MAX_VALUE_BYTES ? text.length : new TextEncoder().encode(text).length;
}

/** Reads a key's stored value as a wire change: {change, size} or {refused} with a reason. */
function changeFor(ck, key) {
  const text = localStorage.getItem(storeKey(ck, key));
  if (text === null) return { change: { key, removed: true }, size: key.length + 32 };
  const size = utf8Length(text);
  if (size > MAX_VALUE_BYTES) return { refused: 'too_large' };
  let value;
  try { value = JSON.parse(text); } catch { return { refused: 'unreadable' }; }
  const change = { key, value };
  if (isDeclared(ck, key) && entries(value)) change.merge = wireMerge(readMeta(ck, key));
  return { change, size: size + key.length + 32 + (change.merge ? JSON.stringify(change.merge).length : 0) };
}

/**
 * Keys the service will never take as they are: they leave the dirty set and stay on the
 * device; the person hears once per key (until a later change of it goes up).
 */
function refuse(ck, keys, reason) {
  if (!keys.length) return;
  console.warn('sync', ck, 'kept on this device only:', keys.join(', '), reason);
  const known = readJson(refusedKey(ck), []);
  const told = new Set(Array.isArray(known) ? known : []);
  const news = keys.filter((k) => !told.has(k));
  for (const k of news) told.add(k);
  localStorage.setItem(refusedKey(ck), JSON.stringify([...told]));
  if (news.length) tell('refused', ck, news, reason);
}

function accepted(ck, keys) {
  const known = readJson(refusedKey(ck), []);
  if (!Array.isArray(known) || !known.length) return;
  const left = known.filter((k) => !keys.includes(k));
  if (left.length) localStorage.setItem(refusedKey(ck), JSON.stringify(left));
  else localStorage.removeItem(refusedKey(ck));
}

/** Posts one batch; answers the keys the service refused, each with its reason. */
async function postBatch(ck, changes) {
  let answer;
  try {
    answer = await api('POST', wirePath(ck), { changes });
  } catch (err) {
    if (!REFUSING.has(err?.status)) throw err;
    // Refused whole: one change spoils it. Alone, each change gets its own answer.
    if (changes.length === 1) return [{ key: changes[0].key, reason: err.code || 'refused' }];
    const refused = [];
    for (const change of changes) refused.push(...await postBatch(ck, [change]));
    return refused;
  }
  return (Array.isArray(answer?.refused) ? answer.refused : [])
    .filter((r) => typeof r?.key === 'string')
    .map((r) => ({ key: r.key, reason: r.error || 'refused' }));
}

/**
 * Sends what is dirty, at most 100 keys and BATCH_BYTES at a time; a batch that fails leaves
 * it and the rest dirty. A change the service refuses for good leaves the dirty set.
 */
async function push(ck) {
  const snapshot = readDirty(ck);
  while (snapshot.length) {
    const batch = [];
    const changes = [];
    const refusedHere = [];
    let bytes = 0;
    for (const key of snapshot) {
      if (batch.length >= BATCH) break;
      const c = changeFor(ck, key);
      if (c.change && changes.length && bytes + c.size > BATCH_BYTES) break;
      batch.push({ key, noted: generation(ck, key) });
      if (c.refused) refusedHere.push({ key, reason: c.refused });
      else { changes.push(c.change); bytes += c.size; }
    }
    if (changes.length) refusedHere.push(...await postBatch(ck, changes));
    const delivered = new Set(batch.filter(({ key, noted }) => generation(ck, key) === noted).map(({ key }) => key));
    writeDirty(ck, readDirty(ck).filter((key) => !delivered.has(key)));
    const refusedKeys = new Set(refusedHere.map((r) => r.key));
    accepted(ck, [...delivered].filter((k) => !refusedKeys.has(k)));
    for (const reason of new Set(refusedHere.map((r) => r.reason))) {
      refuse(ck, refusedHere.filter((r) => r.reason === reason && delivered.has(r.key)).map((r) => r.key), reason);
    }
    snapshot.splice(0, batch.length);
  }
}

// ==== Fetching ====

/** Counts forgetCursors calls, so a fetch under way then doesn't save a cursor of the old person. */
let cursorEpoch = 0;

/** The device now belongs to another person: every cartridge's next fetch is a first sync. */
export function forgetCursors() {
  cursorEpoch += 1;
  for (const ck of keysUnder('qb:cursor:')) localStorage.removeItem(cursorKey(ck));
}

/**
 * Whether a value is a list of records that each carry an `id`. Where a first sync meets such a
 * list on both sides (data kept before the cartridge declared it, or a device that just joined
 * another person), it is merged as a collection rather than one list replacing the other.
 */
function isRecordList(value) {
  return Array.isArray(value) && value.length > 0 && value.every(hasId);
}

/**
 * Syncs every cartridge this device holds data of, one after another; used when the device has
 * just joined another person, so what it kept alone goes up without waiting to be opened.
 */
export async function syncEverything() {
  const carts = new Set();
  for (const rest of [...keysUnder('qb:store:'), ...keysUnder('qb:dirty:')]) carts.add(/^(builtin:[^:]*|[^:]*)/.exec(rest)[1]);
  for (const ck of carts) await sync(ck);
}

/** Fetches what changed since the cursor; answers the keys it wrote or removed. */
async function pull(ck) {
  const epoch = cursorEpoch;
  const stored = localStorage.getItem(cursorKey(ck));
  let first = stored === null;
  let cursor = first ? '0' : stored;
  const known = new Set();
  const changedKeys = [];
  const report = (key) => { if (!changedKeys.includes(key)) changedKeys.push(key); };
  for (;;) {
    const page = await api('GET', `${wirePath(ck)}?since=${encodeURIComponent(cursor)}`);
    // The device joined another person since its cursor: this is a first sync after all.
    if (page?.reset === true) first = true;
    const dirty = new Set(readDirty(ck));
    for (const item of Array.isArray(page?.items) ? page.items : []) {
      if (!item || typeof item.key !== 'string') continue;
      known.add(item.key);
      const where = storeKey(ck, item.key);
      const collection = item.removed !== true && entries(item.value)
        && (isDeclared(ck, item.key) || (item.merge && typeof item.merge === 'object')
          || (first && isRecordList(item.value) && isRecordList(readJson(where, null))));
      if (collection) {
        if (applyCollection(ck, item.key, item)) report(item.key);
        continue;
      }
      if (dirty.has(item.key)) continue; // the unsent local change wins and goes up next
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
  if (epoch !== cursorEpoch) return changedKeys; // the next fetch starts afresh
  localStorage.setItem(cursorKey(ck), cursor);
  if (first) markUnknown(ck, known);
  // What the merge or the first sync left unsent goes up with the next send, or shortly.
  if (readDirty(ck).length) sendSoon(ck);
  return changedKeys;
}

/** First sync on this device: what it saved before ever syncing joins the unsent changes. */
function markUnknown(ck, known) {
  const dirty = readDirty(ck);
  const inDirty = new Set(dirty);
  for (const key of storedKeys(ck)) {
    if (!known.has(key) && !inDirty.has(key)) dirty.push(key);
  }
  if (dirty.length > inDirty.size) writeDirty(ck, dirty);
}

function storedKeys(ck) { return keysUnder(storeKey(ck, '')); }

/**
 * Sends what is unsent, then fetches what other devices changed. Resolves to the changed
 * key names; never fails (a failure is logged and answers an empty list).
 */
export function sync(ck) {
  if (!gateOpen()) return Promise.resolve([]);
  const send = async () => {
    try {
      await push(ck);
    } catch (err) {
      // Offline: the fetch would fail the same way. Any other failure keeps its keys
      // dirty but must not keep this device from hearing about the others' changes.
      if (err?.status === 0) throw err;
      console.warn('sync', ck, err?.message);
    }
  };
  return serial(ck, async () => {
    // A first sync (also the first after joining another person) fetches before it sends, so
    // lists of records kept on both sides are merged before anything replaces the person's.
    if (localStorage.getItem(cursorKey(ck)) === null) {
      const keys = await pull(ck);
      await send();
      return keys;
    }
    await send();
    return pull(ck);
  }).then((keys) => { reached(true); return keys; }, (err) => {
    reached(err?.status !== 0);
    if (err?.status !== 0) console.warn('sync', ck, err?.message);
    return [];
  });
}

// ==== Hints: the service says at once that another device stored a change ====
//
// One signed socket per page ("/v1/sync/ws"). The service sends {ev: "store", cart, cursor}
// after another device of the person stored a change of that cartridge, and {ev: "rooms"} after
// the person's rooms changed (let in, turned away); a hint carries no data, the device fetches
// as usual. The 5 s poll carries on whatever the socket does, so a
// socket that is down only costs speed.

const HINT_PATH = '/v1/sync/ws';
const HINT_RETRY_FIRST_MS = 500;
const HINT_RETRY_MAX_MS = 15000;
let hintChannel = null;

/**
 * Listens for hints while the gate is open, for the life of the page. `onHint(ck)` runs when
 * another device stored a change of `ck` that this device hasn't fetched yet, and `onHint(null)`
 * each time the socket opens (what changed while it was down is unknown). Per cartridge, one
 * call runs at a time (when it answers a promise) and hints meanwhile make one more call after
 * it. `onRooms()` runs when the person's rooms changed (they were let into one, or turned away).
 * Reconnects after 500 ms, doubling up to 15 s; while the gate is closed it only checks again.
 */
export function listenForHints(onHint, onRooms) {
  if (hintChannel) return;
  const channel = { backoff: HINT_RETRY_FIRST_MS, running: new Map() };
  hintChannel = channel;
  const run = (ck) => {
    if (channel.running.has(ck)) { channel.running.set(ck, true); return; }
    channel.running.set(ck, false);
    Promise.resolve().then(() => onHint(ck)).catch((err) => console.warn('sync hint', err?.message ?? err)).finally(() => {
      const again = channel.running.get(ck);
      channel.running.delete(ck);
      if (again) run(ck);
    });
  };
  const retry = () => {
    setTimeout(connect, channel.backoff);
    channel.backoff = Math.min(channel.backoff * 2, HINT_RETRY_MAX_MS);
  };
  async function connect() {
    if (!gateOpen()) { retry(); return; }
    let ws;
    try {
      ws = await signedSocket(HINT_PATH);
    } catch (err) {
      console.warn('sync hint', err?.message ?? err);
      retry();
      return;
    }
    ws.onopen = () => { channel.backoff = HINT_RETRY_FIRST_MS; run(null); };
    ws.onmessage = (e) => {
      let hint;
      try { hint = JSON.parse(e.data); } catch { return; }
      if (hint?.ev === 'rooms') { Promise.resolve().then(onRooms).catch((err) => console.warn('rooms hint', err?.message ?? err)); return; }
      if (hint?.ev !== 'store' || typeof hint.cart !== 'string') return;
      const have = Number(localStorage.getItem(cursorKey(hint.cart)));
      if (Number.isFinite(hint.cursor) && have >= hint.cursor) return; // fetched already
      run(hint.cart);
    };
    ws.onclose = retry;
  }
  connect();
}

// ==== What the person sees of it ====

/** Whether the service answered the last sync step: true, false, or null before any. */
let reachable = null;
/** When each cartridge's dirty set last became non-empty, in this page's life. */
const waitingSince = new Map();
/** Changes younger than this are on their way, not waiting. */
const WAITING_AFTER_MS = 2000;

function reached(ok) {
  if (reachable === ok) return;
  reachable = ok;
  tell('activity');
}

/** Whether the service answered the last sync step: true, false, or null before any. */
export function serviceReached() { return reachable; }

/** Whether `ck` has changes on this device that haven't reached the service yet. */
export function hasUnsent(ck) { return readDirty(ck).length > 0; }

/**
 * The state of one cartridge's data on this device: "offline" (the service was out of reach
 * at the last try), "waiting" (changes not yet sent for a while), "synced", or null before the
 * first try.
 */
export function syncStatus(ck, now = Date.now()) {
  if (reachable === false) return 'offline';
  if (hasUnsent(ck)) {
    if (!waitingSince.has(ck)) waitingSince.set(ck, now);
    if (now - waitingSince.get(ck) >= WAITING_AFTER_MS) return 'waiting';
  } else {
    waitingSince.delete(ck);
  }
  return reachable === null ? null : 'synced';
}

/** The whole device: {offline, waiting: cartridge keys with changes not yet sent}. */
export function syncOverview() {
  return { offline: reachable === false, waiting: keysUnder('qb:dirty:').filter(hasUnsent) };
}

/** Copies every stored key of one cartridge to another that doesn't have it yet. */
export function copyStore(fromCk, toCk) {
  for (const key of storedKeys(fromCk)) {
    if (localStorage.getItem(storeKey(toCk, key)) !== null) continue;
    localStorage.setItem(storeKey(toCk, key), localStorage.getItem(storeKey(fromCk, key)));
    if (isDeclared(fromCk, key)) localStorage.setItem(recordsKey(toCk, key), localStorage.getItem(recordsKey(fromCk, key)));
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
