// The Shared tab: live rooms, rooms waiting to let the person in, paused rooms and the plan.
import { state } from './state.js';
import { fmtDate, glyphOf, html } from './markup.js';
import { hasLive, isMine, planLabel } from './person.js';
import { liveRooms, peopleCount, plainRow } from './shelf_view.js';

/** The Shared tab. */
export function viewShared() {
  const live = liveRooms();
  const waiting = state.rooms.filter((r) => r.state === 'live' && r.my_status === 'pending');
  const paused = state.rooms.filter((r) => r.state === 'frozen');
  const liveRows = live.length ? live.map((r) => {
    const mine = isMine(r) && html` · yours${r.pending > 0 && html` · <b>${r.pending} waiting</b>`}`;
    return html`<li><button type="button" class="row" data-open="${`room:${r.id}`}">${glyphOf(r.name)}
      <span class="t"><span class="n"><span class="dot"></span>${r.name}</span>
      <span class="m">${peopleCount(r.members)}${mine}</span></span></button></li>`;
  }) : html`<li class="empty">${hasLive()
    ? 'No live rooms yet. Open a cartridge and choose ⋯ → Make a live room.'
    : 'Opening live rooms is coming soon. For now, share a copy: open a cartridge and tap Share. If someone sends you an invite code, joining is free.'}</li>`;
  const waitingList = waiting.length > 0
    && html`<h2>Waiting to be let in</h2><ul class="list">${waiting.map((r) => plainRow(r.name, 'The owner hasn\'t let you in yet.', { dot: 'dot warn' }))}</ul>`;
  const pausedList = paused.length > 0
    && html`<h2>Paused</h2><ul class="list">${paused.map((r) => plainRow(r.name, `The owner's plan ended. Read-only until ${fmtDate(r.delete_after)}.`,
      { dot: 'dot off', extra: html`<button type="button" class="act" data-snapshot="${r.id}">Take a copy</button>` }))}</ul>`;
  const plan = hasLive()
    ? html`<span class="dot"></span>${planLabel()}${state.me.plan.status === 'grace' && ` · payment failed, fix it by ${fmtDate(state.me.plan.grace_until)}`}`
    : html`<span class="dot off"></span>Free. Live and Live Plus, with live rooms, are coming soon.`;
  return html`<h1>Shared</h1>
    <p class="lede">Live rooms: one cartridge, the same data for everyone in it, in real time. ${!hasLive() && html`<span class="soonpill">Coming soon</span>`}</p>
    <div class="field"><input id="join-code" placeholder="Invite code, like K7MD-Q2XP" autocomplete="off" autocapitalize="characters" spellcheck="false">
    <button type="button" class="btn" data-join>Join</button></div>
    <h2>Live rooms</h2><ul class="list">${liveRows}</ul>${waitingList}${pausedList}
    <h2>Plan</h2><p>${plan}</p>`;
}
