// The slot's ⋯ menu: what can be done with the open cartridge.
import { api } from '../api.js';
import { state } from './state.js';
import { $, html } from './markup.js';
import { sheet, toast } from './sheets.js';
import { hasLive, isMine } from './person.js';
import { ejectSlot, isOwner, openSlot } from './slot.js';
import { blockOwner, currentRoom, leaveRoom, makeRoom, peopleSheet } from './rooms.js';
import { roomInvite } from './sharing.js';
import { publishSheet } from './publishing.js';
import { reportSheet } from './report.js';
import { refresh } from './refresh.js';

/** The slot menu's rows in the order shown; each appears only when `when` holds for the slot. */
const MENU_ROWS = [
  { act: 'room', title: 'Make a live room', line: () => (hasLive() ? 'Everyone you invite sees the same data, live.' : 'Coming soon'),
    when: (slot) => slot.kind === 'cloud' || (slot.kind === 'builtin' && slot.builtin?.live === true), run: () => makeRoom() },
  { act: 'invite', title: 'Invite people', line: 'A code that works for 7 days',
    when: (slot) => slot.kind === 'room', run: (slot) => roomInvite(slot.room.id) },
  { act: 'publish', title: 'Publish as its own app', line: 'Coming soon · its own icon on the App Store, Google Play, Mac, Windows and Linux',
    when: () => true, run: (slot) => publishSheet(slot) },
  { act: 'reload', title: 'Reload', line: '', when: () => true,
    run: (slot) => openSlot(slot.kind, slot.id) },
  { act: 'people', title: (slot) => `People${currentRoom(slot).pending > 0 ? ` · ${currentRoom(slot).pending} waiting` : ''}`,
    line: 'Let people in, remove someone, or let anyone with the code in',
    when: (slot) => slot.kind === 'room' && isMine(slot.room), run: (slot) => peopleSheet(currentRoom(slot)) },
  { act: 'leave', title: 'Leave this room', line: '', when: (slot) => slot.kind === 'room' && !isMine(slot.room),
    run: (slot) => leaveRoom(slot) },
  { act: 'block', title: 'Block the owner', line: 'Hides their rooms and stops their notifications to you',
    when: (slot) => slot.kind === 'room' && !isMine(slot.room), run: (slot) => blockOwner(slot) },
  { act: 'report', title: 'Report', line: 'Scam, harmful, sexual, hateful or illegal content',
    when: (slot) => slot.kind !== 'builtin' && !isOwner(slot), run: (slot) => reportSheet(slot) },
  { act: 'remove', title: 'Remove from the cloud', line: 'Deletes it for you. Copies other people took stay.',
    when: (slot) => slot.kind === 'cloud', run: (slot) => removeFromCloud(slot) },
];

/** The slot's menu; a row's choice comes back through the sheet's data-pick. */
export async function moreMenu() {
  const slot = state.slot;
  if (!slot) return;
  const rows = MENU_ROWS.filter((row) => row.when(slot));
  const text = (value) => (typeof value === 'function' ? value(slot) : value);
  const list = rows.map((row) => html`<li><button type="button" class="row" data-i-act="${row.act}">
    <span class="t"><span class="n">${text(row.title)}</span>${text(row.line) && html`<span class="m">${text(row.line)}</span>`}</span></button></li>`);
  const el = $('#sheet');
  delete el.dataset.pick;
  await sheet(html`<h3>${slot.name}</h3><ul class="list">${list}</ul>`, [{ label: 'Close', value: null }], (sheetEl) => {
    for (const row of sheetEl.querySelectorAll('[data-i-act]')) {
      row.addEventListener('click', () => {
        sheetEl.dataset.pick = row.dataset.iAct;
        $('[data-i]', sheetEl)?.click();
      });
    }
  });
  const pick = el.dataset.pick;
  delete el.dataset.pick;
  if (state.slot !== slot) return;
  rows.find((row) => row.act === pick)?.run(slot);
}

/** Deletes the slot's cloud cartridge for this person, after asking. */
async function removeFromCloud(slot) {
  const sure = await sheet(html`<h3>Remove ${slot.name}?</h3><p class="muted">It leaves the cloud and your shelf. This can't be undone.</p>`,
    [{ label: 'Cancel', value: false }, { label: 'Remove', value: true, solid: true }]);
  if (sure !== true) return;
  try {
    await api('DELETE', `/v1/cartridges/${encodeURIComponent(slot.cloudId)}`);
  } catch (err) {
    toast(err.message);
    return;
  }
  // The person may have moved on to another cartridge while the service answered.
  if (state.slot === slot) await ejectSlot(true);
  await refresh();
  toast('Removed.');
}
