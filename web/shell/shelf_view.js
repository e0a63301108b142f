// The Shelf tab: live rooms, cloud cartridges and built-ins in shelf order, with the notes above them.
import { API_BASE, PLATFORM } from '../config.js';
import { state } from './state.js';
import { readLocal } from './local_storage.js';
import { fmtBytes, fmtDate, glyphOf, html } from './markup.js';
import { isMine } from './person.js';

const LEAVING_WINDOW_MS = 2592000000; // 30 days

/** True when the cartridge leaves the cloud within 30 days (a past date included). */
export function leavingSoon(cart) {
  if (!cart?.leaves_at) return false;
  return Date.parse(cart.leaves_at) - Date.now() < LEAVING_WINDOW_MS;
}

/** "1 person", "3 people". */
export function peopleCount(n) {
  return `${n} ${n === 1 ? 'person' : 'people'}`;
}

/** The live rooms the person is in (not those still waiting to be let in). */
export function liveRooms() {
  return state.rooms.filter((r) => r.state === 'live' && r.my_status !== 'pending');
}

function cloudMeta(cart) {
  if (cart.taken_down_at) return 'Removed after a report · tap to see why';
  if (leavingSoon(cart)) return `Leaves the cloud on ${fmtDate(cart.leaves_at)} · open it to keep it`;
  return `${cart.copied_from ? 'Copy · ' : ''}v${cart.version} · ${fmtBytes(cart.size_bytes)} · used ${fmtDate(cart.last_used_at)}`;
}

/** True once the person's own cloud copy of the built-in is on the shelf in its place. */
function steppedAside(builtin) {
  const ownCopy = readLocal(`qb:builtin-cloud:${builtin.slug}`);
  return state.carts.some((c) => (ownCopy && c.id === ownCopy)
    || (!c.copied_from && c.version > 0 && c.name === builtin.name));
}

/** The shelf's items in shelf order: live rooms, cloud cartridges, then the built-ins. */
export function shelfItems() {
  const rooms = liveRooms().map((r) => ({
    kind: 'room', id: r.id, name: r.name, icon: null, live: true,
    meta: `Live room · ${peopleCount(r.members)}${r.pending > 0 && isMine(r) ? ` · ${r.pending} waiting` : ''}`,
  }));
  const carts = state.carts.filter((c) => c.version > 0).map((c) => ({
    kind: 'cloud', id: c.id, name: c.name, icon: c.icon_url ? API_BASE + c.icon_url : null, live: false,
    meta: cloudMeta(c),
  }));
  const builtins = state.builtins.filter((b) => !steppedAside(b)).map((b) => ({
    kind: 'builtin', id: b.slug, name: b.name, icon: b.icon ? `cartridges/${b.slug}/${b.icon}` : null, live: false,
    meta: `Built in · ${b.about}`,
  }));
  return [...rooms, ...carts, ...builtins];
}

function shortcutLabel(n) {
  return PLATFORM === 'macos' || PLATFORM === 'ios' ? `⌘${n}` : `Ctrl+${n}`;
}

function shelfRow(item, index) {
  const picture = item.icon
    ? html`<img class="glyph icon" src="${item.icon}" alt="" loading="lazy">`
    : glyphOf(item.name);
  return html`<li><button type="button" class="row" data-open="${`${item.kind}:${item.id}`}">${picture}
    <span class="t"><span class="n">${item.live && html`<span class="dot"></span>`}${item.name}</span><span class="m">${item.meta}</span></span>
    ${index < 9 && html`<span class="k">${shortcutLabel(index + 1)}</span>`}</button></li>`;
}

/** A row that doesn't open: glyph, name (after a dot of class `dot` when given) and grey line (markup or text), then `extra` markup. */
export function plainRow(name, meta, { dot = '', extra = '' } = {}) {
  return html`<li><div class="row">${glyphOf(name)}
    <span class="t"><span class="n">${dot && html`<span class="${dot}"></span>`}${name}</span><span class="m">${meta}</span></span>
    ${extra}</div></li>`;
}

/** The note that invites a person with a single device to link another one. */
export function linkNudge() {
  if (!state.me || readLocal('qb:nudge-link-off')) return '';
  const devices = (state.me.devices || []).filter((d) => d.role !== 'agent');
  if (devices.length !== 1) return '';
  return html`<div class="nudge"><p><b>Use Quillbin on another phone or computer too?</b> Link them, and your apps and what's in them follow you.</p>
    <div class="nudge-acts"><button type="button" class="act" data-claim>I have a code</button>
    <button type="button" class="act" data-pair>Show a code here</button>
    <button type="button" class="x" data-nudge-off aria-label="Hide this">×</button></div></div>`;
}

function leavingNote() {
  const n = state.carts.filter(leavingSoon).length;
  if (n < 1) return '';
  const text = n === 1
    ? html`<b>A cartridge leaves the cloud soon</b> because it hasn't been opened in almost 6 months. Open it to keep it; it stays on this device either way.`
    : html`<b>${n} cartridges leave the cloud soon</b> because they haven't been opened in almost 6 months. Open them to keep them; they stay on this device either way.`;
  return html`<div class="nudge"><p>${text}</p></div>`;
}

/** The Shelf tab. */
export function viewShelf() {
  const lede = state.online ? 'Slot in a cartridge. Make new ones with your own AI.'
    : state.removed ? 'This device was removed from your Quillbin: built-in cartridges still work. See Me to start over.'
    : 'Offline: built-in cartridges still work.';
  const making = state.carts.filter((c) => c.version === 0);
  return html`<h1>Shelf</h1><p class="lede">${lede}</p>${linkNudge()}${leavingNote()}
    <ul class="list">${shelfItems().map(shelfRow)}</ul>
    ${making.length > 0 && html`<h2>Being made</h2><ul class="list">${making.map((c) => plainRow(c.name, 'Waiting for the first publish'))}</ul>`}
    <p class="note">Cartridges you don't open for 6 months leave the cloud (you'll see a warning here from 30 days before). They stay on your devices.</p>`;
}
