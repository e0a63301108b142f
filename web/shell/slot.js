// The slot: opening one cartridge (built-in, cloud or in a room) over the view, and closing it.
import { API_BASE } from '../config.js';
import { api, cartUrl } from '../api.js';
import { sync } from '../sync.js';
import { state } from './state.js';
import { delay } from './delay.js';
import { $, fmtDate, html } from './markup.js';
import { sheetOrGone, toast } from './sheets.js';
import { openExternal } from './system.js';
import { cartFrame, paintChrome } from './slot_frame.js';
import { connectRoom, roomStateLabel } from './room_conns.js';
import { drawSyncState } from './slot_sync.js';
import { closeStudio } from './studio_state.js';
import { render } from './views.js';

const SYNC_BEFORE_LOAD_MS = 1500;

/** Opens a cartridge: kind "builtin", "cloud" or "room"; nothing changes on screen until its address is known. */
export async function openSlot(kind, id, opts = {}) {
  let record;
  if (kind === 'builtin') {
    const entry = state.builtins.find((b) => b.slug === id);
    if (!entry) return;
    record = { kind, id, name: entry.name, cartKey: `builtin:${id}`, src: `cartridges/${id}/index.html`, builtin: entry };
  } else if (kind === 'cloud') {
    const cart = state.carts.find((c) => c.id === id);
    if (!cart) { toast("That cartridge isn't on your shelf."); return; }
    if (cart.taken_down_at) { await showRemoval(cart); return; }
    let src;
    try { src = await cartUrl(id, opts.version); } catch (err) { toast(err.message); return; }
    api('POST', `/v1/cartridges/${id}/used`).catch(() => {});
    record = { kind, id, name: cart.name, cartKey: id, src, cloudId: id, version: opts.version };
  } else if (kind === 'room') {
    const room = state.rooms.find((r) => r.id === id);
    if (!room) { toast("That room isn't on your shelf."); return; }
    let src;
    try { src = await cartUrl(room.cartridge_id, opts.version); } catch (err) { toast(err.message); return; }
    connectRoom(room.id);
    record = { kind, id, name: room.name, cartKey: room.cartridge_id, src, cloudId: room.cartridge_id, room, version: opts.version };
  } else {
    return;
  }
  state.slot = record;
  const playHash = `#/play/${kind}/${encodeURIComponent(id)}`;
  if (location.hash !== playHash) history.pushState(null, '', playHash);
  drawStrip(record, opts);
  if (!opts.keepStudio) closeStudio();
  const wrap = $('#slot .frame-wrap');
  wrap.replaceChildren();
  // What the person's other devices saved comes in before the cartridge reads anything.
  await Promise.race([sync(record.cartKey), delay(SYNC_BEFORE_LOAD_MS)]);
  if (state.slot !== record) return; // a later opening or an eject has the slot
  const frame = cartFrame(record);
  // The bridge talks to this window only.
  record.frame = frame;
  wrap.append(frame);
  $('#slot').hidden = false;
  paintChrome(true);
  document.title = `${record.name} · Quillbin`;
}

function drawStrip(record, opts) {
  const name = $('#slot .name');
  name.textContent = record.name;
  if (opts.version !== undefined && opts.version !== null) {
    const draft = document.createElement('span');
    draft.className = 'draft';
    draft.textContent = 'DRAFT';
    name.append(draft);
  }
  $('#slot .room-state').textContent = record.kind === 'room' ? roomStateLabel(state.conns.get(record.id)?.status) : '';
  drawSyncState();
  $('#slot .share-btn').hidden = record.kind === 'builtin';
  $('#slot .edit-btn').hidden = !(record.kind === 'builtin' || isOwner(record));
}

/** True when the slot runs a cartridge that is on the person's cloud shelf. */
export function isOwner(record) {
  return !!record?.cloudId && state.carts.some((c) => c.id === record.cloudId);
}

/** Where the person writes about a removal: the service's own safety address. */
function safetyAddress() {
  try { return `safety@${new URL(API_BASE).hostname}`; } catch { return 'safety@quillbin.app'; }
}

/** The statement of reasons for a cartridge removed after a report; settles once it is closed. */
async function showRemoval(cart) {
  const why = cart.takedown_reason || 'It broke the rules for cartridges in our Terms.';
  const answer = await sheetOrGone(html`<h3>${cart.name} was removed</h3>
    <p>We removed it on ${fmtDate(cart.taken_down_at)} after a report.</p>
    <p><b>Why:</b> ${why}</p>
    <p class="muted">It no longer opens for anyone, including copies and share links. If you think this is a mistake, write to ${safetyAddress()} with the cartridge's name and we'll look again.</p>`,
  [{ label: 'Terms', value: 'terms' }, { label: 'OK', value: null, solid: true }]);
  if (answer === 'terms') openExternal(`${API_BASE}/terms`);
}

/** Closes the open cartridge; `push` adds the history entry #/shelf. */
export function ejectSlot(push = true) {
  if (!state.slot) return Promise.resolve();
  closeStudio();
  state.slot = null;
  $('#slot').hidden = true;
  paintChrome(false);
  $('#slot .frame-wrap').replaceChildren();
  document.title = 'Quillbin';
  if (push) history.pushState(null, '', '#/shelf');
  return render();
}
