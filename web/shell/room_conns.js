// Connections to live rooms: one per room for the page's life, and where their events go.
import * as native from '../native.js';
import { RoomConn } from '../room.js';
import { state } from './state.js';
import { $ } from './markup.js';
import { toast } from './sheets.js';
import { postEvent } from './slot_frame.js';

/** The strip's words for a room connection's status. */
export function roomStateLabel(status) {
  if (!status) return '';
  if (status === 'live') return '● live';
  if (status === 'offline') return 'offline, retrying';
  if (status === 'paused') return 'paused';
  return 'connecting';
}

/** The connection to a room, made the first time; it stays for the life of the page. */
export function connectRoom(roomId) {
  let conn = state.conns.get(roomId);
  if (!conn) {
    conn = new RoomConn(roomId, (m) => onRoomEvent(roomId, m));
    state.conns.set(roomId, conn);
  }
  return conn;
}

/** Ends the connections to rooms the person has left: a refused socket would retry for the page's life. */
export function disconnectRooms(roomIds) {
  for (const id of roomIds) {
    state.conns.get(id)?.close();
    state.conns.delete(id);
  }
}

/** How a connection's events reach the cartridge in the slot. */
const ROOM_EVENTS = { hello: 'room.sync', change: 'room.change', presence: 'room.presence', notify: 'room.notify', status: 'room.status' };

/** Routes one event of a room's connection: the strip's label, notifications, the cartridge. */
export function onRoomEvent(roomId, m) {
  const inSlot = state.slot?.kind === 'room' && state.slot.id === roomId;
  if (m.ev === 'status' && inSlot) $('#slot .room-state').textContent = roomStateLabel(m.status);
  if (m.ev === 'notify') {
    const title = String(m.title ?? '');
    const body = String(m.body ?? '');
    if (inSlot && document.visibilityState === 'visible') toast(body ? `${title} — ${body}` : title);
    else native.showNotification({ title, body }).catch(() => {});
  }
  if (!inSlot || !state.slot.frame || !ROOM_EVENTS[m.ev]) return;
  const data = m.ev === 'hello' ? { items: m.items, people: m.people }
    : m.ev === 'status' ? { ev: 'status', status: m.status } : m;
  postEvent(ROOM_EVENTS[m.ev], data);
}
