// The Me tab: this device, the person's devices, blocks, plan, data and the service.
import { API_BASE, IS_APP, PLATFORM } from '../config.js';
import { api, fingerprint } from '../api.js';
import { state } from './state.js';
import { fmtDate, html } from './markup.js';
import { hasLive, planLabel } from './person.js';
import { notificationPermission } from './notifications.js';
import { syncSummary } from './slot_sync.js';

function deviceRow(device) {
  const agent = device.role === 'agent';
  const name = device.name || (agent ? 'AI agent' : 'Device');
  const thisOne = device.key === state.me.device;
  const seen = device.last_seen_at ? ` · last seen ${fmtDate(device.last_seen_at)}` : '';
  return html`<li><div class="row"><span class="t"><span class="n">${name}${thisOne && ' · this one'}</span>
    <span class="m">${agent ? 'AI agent · cartridges only' : 'Full access'}${seen}</span></span>
    ${!thisOne && html`<button type="button" class="act" data-remove="${device.key}" data-name="${name}">Remove</button>`}</div></li>`;
}

const ABOUT_PAGES = [['Privacy', '/privacy'], ['Terms', '/terms'], ['Processors', '/processors'], ['For businesses (DPA)', '/dpa'], ['Company', '/imprint']];

/** The Me tab; asks the service for the blocks list first. */
export async function viewMe() {
  state.blocks = [];
  if (state.online) {
    try {
      const answer = await api('GET', '/v1/blocks');
      state.blocks = Array.isArray(answer.blocks) ? answer.blocks : [];
    } catch {
      state.blocks = [];
    }
  }
  let key = '—';
  try { key = await fingerprint(); } catch { /* shown as a dash */ }
  const permission = await notificationPermission();
  const me = state.me;
  const notifications = html`${permission === 'granted' ? 'On'
    : permission === 'denied' ? 'Blocked in system settings'
    : html`<button type="button" class="act" data-perm>Turn on</button>`} · <button type="button" class="act" data-test-notify>Test</button>`;
  const devices = me?.devices?.length
    ? me.devices.map(deviceRow)
    : html`<li class="empty">Not connected.</li>`;
  const blocked = state.blocks.length > 0 && html`<h2>Blocked</h2><ul class="list">${state.blocks.map((b) => html`<li><div class="row">
    <span class="t"><span class="n">${b.display_name || 'Someone'}</span></span>
    <button type="button" class="act" data-unblock="${b.person_id}">Unblock</button></div></li>`)}</ul>`;
  const plan = hasLive() ? `${planLabel()} · ${me.plan.status}` : 'Free';
  const freeText = !hasLive() && (me?.ai?.available === true
    ? html`<p class="small muted">Free includes one cartridge you make, sync across your devices, and changes with your own AI plus 3 Quillbin AI changes. Paid plans (more cartridges, live rooms) and AI credits are coming soon; nothing can be bought yet.</p>`
    : html`<p class="small muted">Free includes one cartridge you make, sync across your devices, and changes with your own AI. Paid plans (more cartridges, live rooms), Quillbin AI and AI credits are coming soon; nothing can be bought yet.</p>`);
  const dev = me && API_BASE.includes('localhost')
    && html`<p class="small muted">Development: <button type="button" class="act" data-dev-plan="live">turn on Live</button> · <button type="button" class="act" data-dev-plan="ended">end it</button></p>`;
  const about = ABOUT_PAGES.map(([label, path], i) => html`${i > 0 && ' · '}<button type="button" class="act" data-ext="${path}">${label}</button>`);
  return html`<h1>Me</h1>
    <p class="lede">No account: this device has its own key. Link your other devices with a code.</p>
    ${state.removed && html`<div class="nudge"><p><b>This device was removed from your Quillbin.</b> It can't reach your cloud shelf or rooms any more; built-in cartridges still work here. Start over to use it as a new Quillbin, which you can link to your other devices again.</p>
    <div class="nudge-acts"><button type="button" class="act" data-start-over>Start over</button></div></div>`}
    <div class="field"><input id="display-name" placeholder="Your name in live rooms" maxlength="40" autocomplete="off" value="${me?.person?.display_name || ''}">
    <button type="button" class="btn" data-save-name>Save</button></div>
    <h2>This device</h2><dl class="kv">
    <dt>Key</dt><dd class="mono">${key}</dd>
    <dt>Notifications</dt><dd>${notifications}</dd>
    <dt>Runs as</dt><dd>${IS_APP ? 'App' : 'Web'} · ${PLATFORM}</dd>
    <dt>Sync</dt><dd class="sync-summary">${syncSummary()}</dd></dl>
    <h2>Your devices</h2><ul class="list">${devices}</ul>
    <p><button type="button" class="act" data-pair>Link a device</button> (another phone, a computer or your AI agent) · 
    <button type="button" class="act" data-claim>enter a code</button> from a device that's already yours.</p>
    ${blocked}
    <h2>Plan</h2><p>${plan}</p>${freeText}${dev}
    <h2>Your data</h2>
    <p class="small muted">Your cartridges, synced data and edit requests are stored by Quillbin (on Cloudflare). No tracking, no ads, no account. Copies people took of your cartridges are theirs.</p>
    <p><button type="button" class="act" data-export>Download my data</button> · <button type="button" class="act" data-erase>Delete everything</button></p>
    <h2>About</h2><p class="small">${about}</p>
    <h2>Server</h2><p class="small muted mono">${API_BASE} · ${state.removed ? 'this device was removed' : state.online ? 'connected' : 'offline'}</p>`;
}
