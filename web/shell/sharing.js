// Sharing: a link to a copy of the open cartridge, an invite to a live room, and taking a copy
// that someone shared.
import { api, shareUrl } from '../api.js';
import { state } from './state.js';
import { fmtDate, html } from './markup.js';
import { sheet, toast } from './sheets.js';
import { canShare, shareLink } from './system.js';
import { loadCloud } from './loading.js';
import { render } from './views.js';
import { openSlot } from './slot.js';

/** Makes an invite code for the room and shows it with its link; answers {code, link, expires_at}, or null. */
export async function roomInvite(roomId) {
  let invite;
  try {
    invite = await api('POST', `/v1/rooms/${encodeURIComponent(roomId)}/invites`);
  } catch (err) {
    toast(err.message);
    return null;
  }
  const room = state.rooms.find((r) => r.id === roomId);
  const link = `${shareUrl(room?.cartridge_id ?? '')}?join=${encodeURIComponent(invite.code)}`;
  const solid = await sheet(html`<h3>Invite people</h3>
    <p class="muted">They open the link (or type the code in Shared). Joining is free.</p>
    <p class="code-big">${invite.code}</p>
    <div class="cmd">${link}</div>
    <p class="small muted">Works until ${fmtDate(invite.expires_at)}.</p>`,
  [{ label: 'Close', value: false }, { label: canShare() ? 'Share…' : 'Copy link', value: true, solid: true }]);
  if (solid === true) {
    const name = room?.name || 'Quillbin room';
    try {
      await shareLink({ title: name, text: `Join my ${name} room on Quillbin: ${invite.code}`, url: link }, 'Invite link copied.');
    } catch (err) {
      toast(err.message);
    }
  }
  return { code: invite.code, link, expires_at: invite.expires_at };
}

/** Shares the open cloud cartridge as a link to a copy; in a live room it invites instead. */
export async function shareSlot() {
  const slot = state.slot;
  if (!slot?.cloudId) return null;
  if (slot.kind === 'room') return roomInvite(slot.room.id);
  const link = shareUrl(slot.cloudId);
  const answer = await sheet(html`<h3>Share ${slot.name}</h3>
    <p class="muted">Anyone with this link gets their own copy, on any device. Their data stays theirs.</p>
    <div class="cmd"><code>${link}</code></div>`,
  [{ label: 'Close', value: null }, { label: canShare() ? 'Share…' : 'Copy link', value: 'share', solid: true }]);
  if (answer !== 'share') return null;
  try {
    await shareLink({ title: slot.name, text: `${slot.name} on Quillbin`, url: link }, 'Link copied.');
  } catch (err) {
    toast(err?.message || String(err));
  }
  return null;
}

/** Takes a copy of a shared cloud cartridge, or opens the one the person already has. */
export async function addShared(id) {
  history.replaceState(null, '', '#/shelf');
  const own = state.carts.find((c) => c.id === id || c.copied_from === id);
  if (own) {
    await openSlot('cloud', own.id);
    return;
  }
  let name = '';
  try { name = (await api('GET', `/v1/cartridges/${encodeURIComponent(id)}/meta`)).name || ''; } catch { /* asked without a name */ }
  const answer = await sheet(html`<h3>Add ${name || 'this cartridge'} to your shelf?</h3>
    <p class="muted">You get your own copy. Your data stays on your devices.</p>`,
  [{ label: 'Not now', value: null }, { label: 'Add to shelf', value: 'add', solid: true }]);
  if (answer !== 'add') {
    await render();
    return;
  }
  let copy;
  try {
    copy = await api('POST', `/v1/cartridges/${encodeURIComponent(id)}/copy`);
  } catch (err) {
    toast(err.message);
    await render();
    return;
  }
  await loadCloud();
  await openSlot('cloud', copy.id);
}
