// The cartridge bridge: requests from the frame in the slot, answered by name.
import { IS_APP, PLATFORM } from '../config.js';
import * as native from '../native.js';
import { changed, declareRecords, keysUnder, noteRead, storeKey } from '../sync.js';
import { state } from './state.js';
import { readLocal, writeLocal } from './local_storage.js';
import { html } from './markup.js';
import { sheetOrGone } from './sheets.js';
import { shareLink } from './system.js';
import { postEvent } from './slot_frame.js';
import { makeRoom } from './rooms.js';
import { roomInvite } from './sharing.js';
import { shortcut } from './keyboard.js';

const NOTIFY_TITLE_MAX = 120;
const NOTIFY_BODY_MAX = 500;

/** A failure that reaches the cartridge with its own code; any other failure is "failed". */
function bridgeError(code, message) {
  const err = new Error(message);
  err.bridgeCode = code;
  return err;
}

const notInRoom = () => bridgeError('not_in_room', "This cartridge isn't open in a live room.");

/** The first `max` characters of a text (whole characters: a surrogate pair is never split). */
function cut(text, max) {
  return [...String(text)].slice(0, max).join('');
}

const localKey = (cartKey, key) => `qb:local:${cartKey}:${key}`;

/** The value stored as JSON text under a storage key; null when there is none. */
function readStored(where, key) {
  const text = localStorage.getItem(where);
  if (text === null) return null;
  try { return JSON.parse(text); } catch { throw new Error(`The stored value of ${key} isn't JSON.`); }
}

/** Stores a value as JSON text; a refused write (a full disk) fails the call. */
function writeStored(where, value) {
  localStorage.setItem(where, JSON.stringify(value === undefined ? null : value));
}

/** Asks the person once whether the slot's cartridge may `words`; true when allowed. */
export async function cartPermission(slot, what, words) {
  const key = `qb:perm:${slot.cartKey}:${what}`;
  if (readLocal(key) === 'granted') return true;
  if (state.askedPermissions.has(key)) return false;
  state.askedPermissions.add(key);
  const answer = await sheetOrGone(html`<h3>${slot.name} wants to ${words}</h3><p class="muted">You can change this later in Me.</p>`,
    [{ label: 'Not now', value: false }, { label: 'Allow', value: true, solid: true }]);
  if (answer !== true) return false;
  writeLocal(key, 'granted');
  return true;
}

async function mayNotify(slot) {
  if (!(await cartPermission(slot, 'notify', 'send you notifications'))) {
    throw bridgeError('denied', 'Notifications are off for this cartridge.');
  }
}

function notificationText(slot, params) {
  const title = params.title === undefined || params.title === null || params.title === '' ? slot.name : params.title;
  return { title: cut(title, NOTIFY_TITLE_MAX), body: cut(params.body ?? '', NOTIFY_BODY_MAX) };
}

/**
 * A cartridge's notification id with its cartridge key in front, so that cartridges can't
 * reach each other's notifications; one without an id gets a random one, which it can cancel.
 */
function ownNotificationId(slot, id) {
  const prefix = `${slot.cartKey}:`;
  if (id === undefined || id === null || id === '') {
    return prefix + [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
  }
  const text = String(id);
  return text.startsWith(prefix) ? text : prefix + text;
}

/** The room connection of a slot opened in a room. */
function roomConnOf(slot) {
  if (slot.kind !== 'room') throw notInRoom();
  const conn = state.conns.get(slot.id);
  if (!conn) throw new Error("The room didn't answer.");
  return conn;
}

function roomItems(slot) {
  const items = roomConnOf(slot).items;
  return items && typeof items === 'object' ? items : {};
}

/** Sends one operation to the slot's room; fields go as the cartridge gave them. */
function roomOp(op, fields = []) {
  return (slot, params) => {
    const request = { op };
    for (const field of fields) request[field] = params[field];
    return roomConnOf(slot).send(request);
  };
}

/** A cartridge's share: fails only where there is nothing to share or copy with. */
async function shareFromCart(params) {
  await shareLink(params, 'Copied.');
  return true;
}

/** The bridge's methods: (slot record at arrival, params) → result. Only these names answer. */
const BRIDGE_METHODS = new Map(Object.entries({
  hello: (slot) => ({
    cartridge: { id: slot.cloudId ?? slot.cartKey, name: slot.name },
    me: { id: state.me?.person?.id || 'local', name: state.me?.person?.display_name || 'You' },
    room: slot.kind === 'room' ? { id: slot.room.id, name: slot.room.name } : null,
    platform: PLATFORM,
    app: IS_APP,
  }),
  'store.get': (slot, p) => {
    noteRead(slot.cartKey, String(p.key));
    return readStored(storeKey(slot.cartKey, String(p.key)), p.key);
  },
  'store.set': (slot, p) => {
    writeStored(storeKey(slot.cartKey, String(p.key)), p.value);
    // Records from another device that the cartridge hadn't read yet were kept: it reads again.
    if (changed(slot.cartKey, String(p.key))) setTimeout(() => { if (state.slot === slot) postEvent('store', { keys: [String(p.key)] }); });
    return true;
  },
  'store.records': (slot, p) => { declareRecords(slot.cartKey, String(p.key)); return true; },
  'store.remove': (slot, p) => {
    localStorage.removeItem(storeKey(slot.cartKey, String(p.key)));
    changed(slot.cartKey, String(p.key));
    return true;
  },
  'store.keys': (slot) => keysUnder(storeKey(slot.cartKey, '')),
  'local.get': (slot, p) => readStored(localKey(slot.cartKey, String(p.key)), p.key),
  'local.set': (slot, p) => { writeStored(localKey(slot.cartKey, String(p.key)), p.value); return true; },
  'local.remove': (slot, p) => { localStorage.removeItem(localKey(slot.cartKey, String(p.key))); return true; },
  'local.keys': (slot) => keysUnder(localKey(slot.cartKey, '')),
  'notify.now': async (slot, p) => {
    await mayNotify(slot);
    return { shown: await native.showNotification(notificationText(slot, p)) };
  },
  'notify.at': async (slot, p) => {
    await mayNotify(slot);
    return native.scheduleNotification({ id: ownNotificationId(slot, p.id), at: p.at, ...notificationText(slot, p), cart: slot.cartKey });
  },
  'notify.cancel': async (slot, p) => {
    await native.cancelNotification(ownNotificationId(slot, p.id));
    return true;
  },
  'notify.list': (slot) => native.scheduledFor(slot.cartKey)
    .map(({ id, at, title, body, cart }) => ({ id, at, title, body, cart })),
  'room.create': (slot) => (slot.kind === 'room' ? { id: slot.room.id } : makeRoom()),
  'room.invite': (slot) => {
    if (slot.kind !== 'room') throw notInRoom();
    return roomInvite(slot.room.id);
  },
  'room.get': (slot, p) => {
    const items = roomItems(slot);
    const key = String(p.key);
    return Object.hasOwn(items, key) ? items[key]?.value ?? null : null;
  },
  'room.all': (slot) => Object.fromEntries(Object.entries(roomItems(slot)).map(([k, item]) => [k, item?.value ?? null])),
  'room.people': (slot) => roomConnOf(slot).people ?? [],
  'room.set': roomOp('set', ['key', 'value']),
  'room.remove': roomOp('del', ['key']),
  'room.notify': roomOp('notify', ['title', 'body', 'to']),
  'room.remind': roomOp('remind', ['at', 'title', 'body']),
  'room.reminders': roomOp('reminders'),
  'room.unremind': roomOp('unremind', ['id']),
  share: (slot, p) => shareFromCart(p),
  haptic: (slot, p) => native.haptic(p.kind),
}));

/** The window's messages: from the slot's frame, a shortcut key passed up or a request; from anywhere else, nothing. */
export function onFrameMessage(e) {
  const frame = state.slot?.frame;
  if (!frame || e.source !== frame.contentWindow) return;
  const keys = e.data?.quillbin === 1 ? e.data.shortcut : null;
  if (keys && typeof keys === 'object') {
    shortcut({ key: String(keys.key), code: String(keys.code), ctrlKey: keys.ctrlKey === true, metaKey: keys.metaKey === true });
    return;
  }
  onCartMessage(e.data, frame);
}

/** Answers one request of the cartridge in `sender`; a malformed message gets no answer at all. */
async function onCartMessage(message, sender) {
  if (!message || typeof message !== 'object' || message.quillbin !== 1) return;
  if (!message.id || typeof message.method !== 'string') return;
  const slot = state.slot;
  if (!slot) return;
  const params = message.params && typeof message.params === 'object' ? message.params : {};
  const method = BRIDGE_METHODS.get(message.method);
  let reply;
  if (!method) {
    reply = { error: { code: 'unknown', message: `Unknown call ${message.method}.` } };
  } else {
    try {
      reply = { result: await method(slot, params) };
    } catch (err) {
      reply = { error: { code: err?.bridgeCode || 'failed', message: String(err?.message || err || 'Failed') } };
    }
  }
  // The answer belongs to the page that asked; a reloaded or replaced cartridge never sees it.
  if (state.slot?.frame !== sender) return;
  const target = sender.contentWindow;
  if (!target) return;
  try {
    target.postMessage({ quillbin: 1, id: message.id, ...reply }, '*');
  } catch (err) {
    // A result that can't be cloned into the frame still gets an answer.
    target.postMessage({ quillbin: 1, id: message.id, error: { code: 'failed', message: String(err?.message || err) } }, '*');
  }
}
