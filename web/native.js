// Notifications made on this device (now or at a time), short vibrations, and the desktop's save dialog.
// The schedule lives in local storage; page timers fire it while the shell runs, and
// restoreScheduled() catches up at start with what was missed in the last hour.
import { IS_APP, PLATFORM } from './config.js';

const LIST_KEY = 'qb:scheduled';
// The longest wait one page timer holds; longer waits are re-armed in steps.
const MAX_TIMER_MS = 2147483647;
const MISSED_WINDOW_MS = 3600000;
const BAD_TIME = '`at` must be an RFC 3339 time.';

/** Page timers by notification id (lost on reload; restoreScheduled re-arms them). */
const timers = new Map();

/** The native notification service, only inside the desktop program. */
function nativeNotes() {
  if (!IS_APP) return null;
  try { return window.quillbinNative?.notification || null; } catch { return null; }
}

const isPhone = () => PLATFORM === 'ios' || PLATFORM === 'android';

/** Current state: "granted", "denied", "default", "unsupported" (or the native service's own word). */
export async function notificationPermission() {
  const native = nativeNotes();
  if (native && typeof native.isPermissionGranted === 'function') {
    try { return (await native.isPermissionGranted()) ? 'granted' : 'default'; } catch { return 'default'; }
  }
  if (typeof Notification === 'undefined') return 'unsupported';
  return Notification.permission;
}

/** Asks the person (or the native service) and answers the state after asking. */
export async function requestNotificationPermission() {
  const native = nativeNotes();
  if (native && typeof native.isPermissionGranted === 'function') {
    try {
      if (await native.isPermissionGranted()) return 'granted';
      return typeof native.requestPermission === 'function' ? await native.requestPermission() : 'default';
    } catch { return 'default'; }
  }
  if (typeof Notification === 'undefined') return 'unsupported';
  try { return await Notification.requestPermission(); } catch { return Notification.permission; }
}

/** Shows a notification now; false when the permission isn't (or can't be) granted. */
export async function showNotification({ title, body = '' } = {}) {
  if ((await notificationPermission()) !== 'granted' && (await requestNotificationPermission()) !== 'granted') {
    return false;
  }
  const native = nativeNotes();
  if (native && typeof native.sendNotification === 'function') {
    // A bridge that says nothing about it counts as shown; one that says it wasn't, as not.
    try { return (await native.sendNotification({ title: String(title ?? ''), body: String(body ?? '') })) !== false; } catch { return false; }
  }
  try {
    new Notification(String(title ?? ''), { body: String(body ?? ''), icon: 'mark.svg' });
    return true;
  } catch {
    // Some browsers only show notifications through a service worker.
    return false;
  }
}

function readList() {
  try {
    const list = JSON.parse(localStorage.getItem(LIST_KEY));
    return Array.isArray(list) ? list.filter((e) => e && typeof e === 'object') : [];
  } catch { return []; }
}

function writeList(list) { localStorage.setItem(LIST_KEY, JSON.stringify(list)); }

function randomId() {
  if (globalThis.crypto?.randomUUID) return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function parseTime(at) { return typeof at === 'string' ? Date.parse(at) : NaN; }

/** Puts a notification on the schedule; throws on a time that doesn't parse. */
export async function scheduleNotification({ id, at, title, body = '', cart } = {}) {
  const time = parseTime(at);
  if (!Number.isFinite(time)) throw new Error(BAD_TIME);
  const entryId = id ? String(id) : randomId();
  const iso = new Date(time).toISOString();
  const entry = { id: entryId, at: iso, title: String(title ?? ''), body: String(body ?? '') };
  if (cart !== undefined && cart !== null) entry.cart = String(cart);
  const list = readList().filter((e) => e.id !== entryId);
  list.push(entry);
  writeList(list);

  const native = nativeNotes();
  if (isPhone() && native && typeof native.schedule === 'function') {
    // The phone's own scheduler fires it even with the app closed.
    if ((await notificationPermission()) !== 'granted') await requestNotificationPermission();
    try {
      await native.schedule({ id: hashId(entryId), title: entry.title, body: entry.body, at: iso });
    } catch (err) { console.warn('schedule', err?.message); }
  } else {
    arm(entryId, time, entry.title, entry.body);
  }
  return { id: entryId, at: iso };
}

/** Holds a page timer for one entry, re-arming when the wait is longer than a timer can hold. */
function arm(id, time, title, body) {
  clearTimeout(timers.get(id));
  const wait = Math.min(Math.max(time - Date.now(), 0), MAX_TIMER_MS);
  timers.set(id, setTimeout(() => {
    if (time - Date.now() > 1000) { arm(id, time, title, body); return; }
    timers.delete(id);
    writeList(readList().filter((e) => e.id !== id));
    showNotification({ title, body });
  }, wait));
}

/** Takes a notification off the schedule. */
export async function cancelNotification(id) {
  id = String(id);
  writeList(readList().filter((e) => e.id !== id));
  clearTimeout(timers.get(id));
  timers.delete(id);
  const native = nativeNotes();
  if (isPhone() && native && typeof native.cancel === 'function') {
    try { await native.cancel(hashId(id)); } catch { /* the phone may have shown it already */ }
  }
}

/** The entries of one cartridge whose time is still to come, in list order. */
export function scheduledFor(cart) {
  const now = Date.now();
  return readList().filter((e) => e.cart === cart && parseTime(e.at) > now);
}

/** At start: re-arm what is ahead, show what was missed within the hour, drop the rest. */
export function restoreScheduled() {
  if (IS_APP && isPhone()) return;
  const now = Date.now();
  const kept = [];
  for (const e of readList()) {
    const time = parseTime(e.at);
    if (!Number.isFinite(time) || typeof e.id !== 'string') continue;
    const ahead = time - now;
    if (ahead > 0) {
      kept.push(e);
      arm(e.id, time, e.title, e.body);
    } else if (ahead > -MISSED_WINDOW_MS) {
      showNotification({ title: e.title, body: e.body });
    }
  }
  writeList(kept);
}

/** The phone scheduler's number for an id: a 31-multiplier string hash, made non-negative. */
export function hashId(id) {
  let h = 0;
  for (const ch of String(id)) h = (Math.imul(h, 31) + ch.charCodeAt(0)) | 0;
  return Math.abs(h);
}

/** The desktop program's own save dialog, or null where there is none (a browser downloads instead). */
function nativeFiles() {
  if (!IS_APP) return null;
  try { return typeof window.quillbinNative?.files?.saveText === 'function' ? window.quillbinNative.files : null; } catch { return null; }
}

/** Whether saveFile asks through the desktop's own save dialog. */
export const canSaveFiles = () => nativeFiles() !== null;

/**
 * Saves `text` as `name` where the person chooses in the desktop's save dialog (it opens in
 * Downloads); answers {folder, name} where it went, or null when they cancelled. Throws why it failed.
 */
export function saveFile(name, text) {
  return nativeFiles().saveText(name, text);
}

/** A short vibration where the device has one: 30 ms for "heavy", 10 ms otherwise. */
export function haptic(kind = 'light') {
  try { navigator.vibrate?.(kind === 'heavy' ? 30 : 10); } catch { /* not offered */ }
  return true;
}
