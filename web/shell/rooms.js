// Live rooms: making one, joining one, letting people in, taking a paused room's data, leaving
// and blocking.
import { api } from '../api.js';
import { state } from './state.js';
import { $, fmtDate, html, raw } from './markup.js';
import { sheet, toast } from './sheets.js';
import { hasLive } from './person.js';
import { saveDownload } from './system.js';
import { loadCloud } from './loading.js';
import { render } from './views.js';
import { refresh } from './refresh.js';
import { ejectSlot, openSlot } from './slot.js';
import { disconnectRooms } from './room_conns.js';
import { ensureCloud } from './own_copy.js';
import { roomInvite, shareSlot } from './sharing.js';
import { signal } from './publishing.js';

/** The room record of a room slot as the room list has it now (the slot keeps the one it opened with). */
export function currentRoom(slot) {
  return state.rooms.find((r) => r.id === slot.room.id) ?? slot.room;
}

/** Makes a live room for the cartridge in the slot; answers {id}, or null. */
export async function makeRoom() {
  const slot = state.slot;
  if (!slot) return null;
  if (!hasLive()) {
    signal('soon', 'live_room');
    const buttons = [{ label: 'OK', value: null }];
    if (slot.kind !== 'room') buttons.push({ label: 'Share a copy', value: 'share', solid: true });
    const pick = await sheet(html`<h3>Live rooms are coming soon</h3>
      <p>Soon you'll be able to open a room where everyone sees the same data, live, with reminders for all.</p>
      <p class="muted">For now, share a copy: everyone gets their own ${slot.name || 'cartridge'}, and their data stays theirs.</p>`, buttons);
    if (pick === 'share') {
      try {
        // The built-in's cloud copy is on the shelf once ensureCloud answers: it is what is shared.
        const cloudId = await ensureCloud(slot);
        if (slot.kind === 'builtin') await openSlot('cloud', cloudId);
        await shareSlot();
      } catch (err) {
        toast(err.message);
      }
    }
    return null;
  }
  const go = await sheet(html`<h3>Make a live room for ${slot.name}?</h3>
    <p class="muted">You'll get a code to invite people. Everyone sees the same data, and the room can notify everyone.</p>`,
  [{ label: 'Cancel', value: false }, { label: 'Make room', value: true, solid: true }]);
  if (go !== true) return null;
  try {
    const cloudId = await ensureCloud(slot);
    const made = await api('POST', '/v1/rooms', { cartridge_id: cloudId });
    await loadCloud();
    openSlot('room', made.id);
    setTimeout(() => roomInvite(made.id), 400);
    return { id: made.id };
  } catch (err) {
    toast(err.message);
    return null;
  }
}

/** Joins a room with an invite code: in at once, or waiting for the owner. */
export async function joinRoom(code) {
  const typed = String(code ?? '').trim();
  if (!typed) { toast('Type the invite code first.'); return; }
  try {
    const joined = await api('POST', '/v1/rooms/join', { code: typed });
    await loadCloud();
    if (joined.status === 'pending') {
      history.pushState(null, '', '#/shared');
      await render();
      await sheet(html`<h3>Asked to join ${joined.name}</h3>
        <p class="muted">The owner lets each new person in. You'll get a notification when they do, and it shows up in Shared.</p>`);
      return;
    }
    await openSlot('room', joined.room);
  } catch (err) {
    toast(err.message);
  }
}

/** The owner's sheet of who waits to be let in, and the room's approval setting. */
export async function peopleSheet(room) {
  let pending;
  try {
    pending = (await api('GET', `/v1/rooms/${encodeURIComponent(room.id)}/pending`)).pending ?? [];
  } catch (err) {
    toast(err.message);
    return;
  }
  const rows = pending.map((p) => html`<li class="row" data-person="${p.person_id}">
    <span class="t"><span class="n">${p.display_name || 'Someone'}</span><span class="m">asked ${fmtDate(p.joined_at)}</span></span>
    <button type="button" class="btn" data-decide="deny">No</button><button type="button" class="btn" data-decide="approve"><b>Let in</b></button></li>`);
  const approve = await sheet(html`<h3>People in ${room.name}</h3>
    ${pending.length ? html`<p class="muted">Waiting to be let in:</p><ul class="list">${rows}</ul>` : html`<p class="muted">Nobody is waiting.</p>`}
    <label class="check"><input type="checkbox" id="approve-members"${room.approve_members ? raw(' checked') : ''}> I let each new person in</label>
    <p class="small muted">Recommended: a forwarded invite can't let a stranger in.</p>`,
  [{ label: 'Done', value: (el) => $('#approve-members', el).checked }], (el) => {
    for (const button of el.querySelectorAll('[data-decide]')) {
      button.addEventListener('click', async (e) => {
        e.stopPropagation();
        const row = button.closest('[data-person]');
        const decision = button.dataset.decide;
        try {
          await api('POST', `/v1/rooms/${encodeURIComponent(room.id)}/members/${encodeURIComponent(row.dataset.person)}/${decision}`);
          row.remove();
          toast(decision === 'approve' ? 'Let in.' : 'Said no.');
        } catch (err) {
          toast(err.message);
        }
      });
    }
  });
  if (typeof approve === 'boolean' && approve !== !!room.approve_members) {
    try {
      await api('POST', `/v1/rooms/${encodeURIComponent(room.id)}/settings`, { approve_members: approve });
    } catch (err) {
      toast(err.message);
    }
  }
  await loadCloud();
}

/** Saves a paused room's data as "{roomId}.json". */
export async function snapshotCopy(roomId) {
  try {
    const snapshot = await api('GET', `/v1/rooms/${encodeURIComponent(roomId)}/snapshot`);
    saveDownload(new Blob([JSON.stringify(snapshot, null, 2)], { type: 'application/json' }), `${roomId}.json`);
    toast("Saved a copy of the room's data.");
  } catch (err) {
    toast(err.message);
  }
}

/** "Leave this room", after asking. */
export async function leaveRoom(slot) {
  const sure = await sheet(html`<h3>Leave ${slot.name}?</h3><p class="muted">You'll need a new invite to come back.</p>`,
    [{ label: 'Cancel', value: false }, { label: 'Leave', value: true, solid: true }]);
  if (sure !== true) return;
  try {
    await api('POST', `/v1/rooms/${encodeURIComponent(slot.room.id)}/leave`);
  } catch (err) {
    toast(err.message);
    return;
  }
  disconnectRooms([slot.room.id]);
  await ejectSlot(true);
  await refresh();
  toast('Left the room.');
}

/** "Block the owner", after asking. */
export async function blockOwner(slot) {
  const sure = await sheet(html`<h3>Block the owner of ${slot.name}?</h3>
    <p class="muted">Their rooms disappear from your shelf and they can't notify you. You can undo this in Me.</p>`,
  [{ label: 'Cancel', value: false }, { label: 'Block', value: true, solid: true }]);
  if (sure !== true) return;
  try {
    await api('POST', '/v1/blocks', { person_id: slot.room.owner });
  } catch (err) {
    toast(err.message);
    return;
  }
  disconnectRooms(state.rooms.filter((r) => r.owner === slot.room.owner).map((r) => r.id));
  await ejectSlot(true);
  await refresh();
  toast('Blocked.');
}
