// The shell page: one state record, views drawn whole from it, sheets and toasts, the slot that
// runs a cartridge, routes and the start sequence. Sections follow the features in order.
import { API_BASE, IS_APP, PLATFORM } from './config.js';
import { api, ApiError, cartUrl, fingerprint, forgetIdentity, getIdentity, hasIdentity, shareUrl } from './api.js';

import * as native from './native.js';
import { RoomConn } from './room.js';
import { changed, configureSync, copyStore, declareRecords, forgetCursors, hasUnsent, keysUnder, listenForHints, noteRead, serviceReached, storeKey, sync, syncEverything, syncOpenSlotWith, syncOverview, syncStatus } from './sync.js';

// ==== State ====

/** The shell's one record; its fields change in place, the record is never replaced. */
export const state = {
  me: null,
  online: true,
  builtins: [],
  carts: [],
  rooms: [],
  slot: null,
  conns: new Map(),
  blocks: undefined,
  /** The Studio of this page: one conversation, for the cartridge in the slot. */
  studio: { open: false, brain: 'ai', thread: [], ai: null, timer: 0, loaded: false, built: false, published: [] },
  // The page's own bookkeeping, kept here so that everything that changes lives in one place.
  /** The timer that hides the toast. */
  toastTimer: 0,
  /**
   * The sheet now shown: drop() ends it without an answer (it gives way to another sheet or a
   * route); once it is drawn, answer(value) ends it with one and press(i) presses its button i.
   */
  shownSheet: null,
  /** The number of the latest draw, so that a slower draw that a later one overtook is dropped. */
  renderSeq: 0,
  /** The view now drawn in #view. */
  drawnView: null,
  /** Permission keys asked about since the page loaded: a "Not now" holds until the next load. */
  askedPermissions: new Set(),
  /** Claims offered for approval in this run of the page; each is offered once, so never emptied. */
  approving: new Set(),
  /** Built-ins being made the person's own now (slug → the promise of the cloud id): one upload each. */
  ensuring: new Map(),
  /** True once the service said that this device was removed from its person. */
  removed: false,
  /** Where this checkout's agent tool is, as a development service tells it; null until then. */
  agentTool: null,
  /** The version last offered as an update since the page loaded: "Later" keeps it from coming back. */
  updateOffered: '',
};

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Local storage that may refuse (private modes, full disks): a refused read is "not set". */
function readLocal(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}
function writeLocal(key, value) {
  try { localStorage.setItem(key, value); } catch (err) { console.warn('storage', key, err?.message ?? err); }
}

// ==== Text helpers ====

/** The first element matching `sel`, in the document or within `root`. */
export function $(sel, root = document) {
  return root.querySelector(sel);
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Text made safe for HTML, attributes included; a missing value is the empty string. */
export function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

const MARKUP = Symbol('markup');

/** Text that `html` inserts as it is: only for markup this page made itself. */
export function raw(text) {
  return { [MARKUP]: String(text ?? ''), toString() { return this[MARKUP]; } };
}

/** One inserted value: markup as it is, a list item by item, nothing for null, undefined or false, else escaped text. */
function inserted(value) {
  if (value === null || value === undefined || value === false) return '';
  if (Array.isArray(value)) return value.map(inserted).join('');
  if (typeof value === 'object' && MARKUP in value) return value[MARKUP];
  return esc(value);
}

/**
 * The tag of every template that makes markup: each inserted value is escaped unless it is
 * markup itself (made by `html` or marked with `raw`). A line break in the template and the
 * indentation after it are dropped, so long markup spans lines between its tags. The result is
 * markup, and is the markup's text wherever a string is wanted (innerHTML).
 */
export function html(strings, ...values) {
  return raw(strings.map((text) => text.replace(/\n[ \t]*/g, ''))
    .reduce((out, text, i) => out + inserted(values[i - 1]) + text));
}

const CART_OUTLINE = 'M80 56H368L432 120V456H80Z M120 96H376V312H120Z M144 400H176V456H144Z M200 400H232V456H200Z M256 400H288V456H256Z M312 400H344V456H312Z';
const MARK_OUTLINE = 'M80 56H368L432 120V456H80Z M136 112H376V312H136Z M144 400H176V456H144Z M200 400H232V456H200Z M256 400H288V456H256Z M312 400H344V456H312Z';

/** The lettered cartridge that stands in for a missing icon, as markup text. */
export function glyph(letter) {
  return String(html`<svg class="glyph" viewBox="0 0 512 512" aria-hidden="true">
    <path fill="currentColor" fill-rule="evenodd" d="${CART_OUTLINE}"/>
    <text x="248" y="262" text-anchor="middle" font-size="170" font-weight="700" font-family="Helvetica Neue, Arial, sans-serif" fill="currentColor">${letter}</text></svg>`);
}

/** The lettered stand-in for a name's missing icon. */
const glyphOf = (name) => raw(glyph(initial(name)));

/** The first character of a name in upper case, "?" for an empty one. */
function initial(name) {
  const first = [...String(name ?? '')][0];
  return first ? first.toUpperCase() : '?';
}

/** A short local date: day and month, and the year only when it isn't this one. */
export function fmtDate(iso) {
  if (iso === null || iso === undefined || iso === '') return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const otherYear = date.getFullYear() !== new Date().getFullYear();
  return date.toLocaleDateString(undefined, { day: 'numeric', month: 'short', ...(otherYear ? { year: 'numeric' } : {}) });
}

/** A short local date with the time of day, as the page's dates are written. */
function fmtDateTime(iso) {
  const day = fmtDate(iso);
  if (!day) return '';
  return `${day}, ${new Date(iso).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' })}`;
}

const KILO = new Intl.NumberFormat(undefined, { style: 'unit', unit: 'kilobyte', unitDisplay: 'short', maximumFractionDigits: 1 });
const MEGA = new Intl.NumberFormat(undefined, { style: 'unit', unit: 'megabyte', unitDisplay: 'short', maximumFractionDigits: 1 });

/** A short local size in decimal units; never below 0.1 kB, so a tiny package doesn't read as empty. */
export function fmtBytes(n) {
  const bytes = Number(n) || 0;
  return bytes >= 1e6 ? MEGA.format(bytes / 1e6) : KILO.format(Math.max(bytes / 1000, 0.1));
}

// ==== Toast and sheets ====

/** A one-line notice, as plain text, for 2600 ms from now. */
export function toast(msg) {
  const el = $('#toast');
  el.textContent = String(msg ?? '');
  el.classList.add('on');
  clearTimeout(state.toastTimer);
  state.toastTimer = setTimeout(() => el.classList.remove('on'), 2600);
}

/** What a button's value function answers to keep its sheet open (it said in the sheet why). */
const STAY = Symbol('stay');

/**
 * Shows a modal sheet of `body` (markup, from `html` or as text); resolves to the pressed
 * button's value (a function value is called with the sheet element at the press, and the
 * sheet stays when it answers STAY), to the value of a pressed row of a list in it (data-i-act,
 * data-i-version), or to null for Escape or a click beside it. Its clicks arrive through the
 * page's action table.
 */
export function sheet(body, buttons = [{ label: 'Close', value: null }], onMount) {
  const el = $('#sheet');
  state.shownSheet?.drop();
  return new Promise((resolve) => {
    let settled = false;
    const stop = () => {
      settled = true;
      document.removeEventListener('keydown', onKey);
      state.shownSheet = null;
    };
    const answer = (value) => {
      if (settled) return;
      stop();
      el.hidden = true;
      el.replaceChildren();
      resolve(value);
    };
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      answer(null);
    };
    const press = (i) => {
      const value = buttons[i]?.value;
      if (typeof value !== 'function') { answer(value ?? null); return; }
      let result = null;
      try { result = value(el); } catch (err) { console.error('sheet', err); }
      if (result !== STAY) answer(result);
    };
    const actions = buttons.map((b, i) =>
      html`<button type="button" class="btn${b.solid ? ' solid' : ''}" data-i="${i}">${b.label}</button>`);
    el.innerHTML = html`<div class="sheet-body">${raw(body)}<div class="sheet-actions">${actions}</div></div>`;
    el.hidden = false;
    state.shownSheet = { drop: stop };
    onMount?.(el);
    if (settled) return; // onMount replaced this sheet with another
    document.addEventListener('keydown', onKey);
    Object.assign(state.shownSheet, { answer, press });
    $('.sheet-actions [data-i]', el)?.focus();
  });
}

/** True while a sheet is shown. */
export function sheetOpen() {
  return !$('#sheet').hidden;
}

/** Presses the sheet's first button, so a waiting sheet answers as if the person had. */
export function closeSheet() {
  $('#sheet [data-i]')?.click();
}

/** Hides and empties the shown sheet; the operation that opened it gets no answer. */
function dismissSheet() {
  const el = $('#sheet');
  state.shownSheet?.drop();
  el.hidden = true;
  el.replaceChildren();
}

// ==== Loading: the catalogue, the device and the service ====

/** The person's plan: "free" without a record. */
export function planName() {
  return state.me?.plan?.plan || 'free';
}

/** Whether the plan allows live rooms now. */
export function hasLive() {
  const name = planName();
  const status = state.me?.plan?.status;
  return (name === 'live' || name === 'live_plus') && (status === 'active' || status === 'grace');
}

/** This device as the service sees it; an unreachable service is a quiet offline. */
export async function loadMe() {
  try {
    state.me = await api('GET', '/v1/me');
    state.online = true;
    state.removed = false;
    noticePerson(state.me?.person?.id);
    nameThisDevice();
  } catch (err) {
    state.online = false;
    state.removed = err instanceof ApiError && err.code === 'device_removed';
    if (!(err instanceof ApiError && err.status === 0)) console.warn('me', err?.message ?? err);
  }
}

/** Whether this page asked the service to name its device already. */
let deviceNaming = false;

/**
 * A person's first device is made without a name, and the person's other devices would list it
 * as "Device": it names itself once, as a linked device does when it claims ("Linux PC").
 */
function nameThisDevice() {
  const mine = state.me?.devices?.find((d) => d.key === state.me.device);
  if (!mine || mine.name || mine.role === 'agent' || deviceNaming) return;
  deviceNaming = true;
  mine.name = deviceName();
  api('POST', '/v1/me/device', { name: mine.name }).catch((err) => console.warn('device name', err?.message ?? err));
}

/**
 * A device that joined another person starts every cartridge's sync afresh: a first sync brings
 * the person's data and sends up what this device has that the person lacks.
 */
function noticePerson(id) {
  if (typeof id !== 'string' || !id) return;
  const before = readLocal('qb:person');
  if (before === id) return;
  writeLocal('qb:person', id);
  if (!before) return;
  forgetCursors();
  syncEverything();
}

/** The cloud shelf, kept as the cache that the next start draws from before the service answers. */
export async function loadCloud() {
  if (!state.online) return;
  try {
    const [carts, rooms] = await Promise.all([api('GET', '/v1/cartridges'), api('GET', '/v1/rooms')]);
    const before = state.rooms;
    state.carts = Array.isArray(carts.cartridges) ? carts.cartridges : [];
    state.rooms = Array.isArray(rooms.rooms) ? rooms.rooms : [];
    writeLocal('qb:cache', JSON.stringify({ carts: state.carts, rooms: state.rooms }));
    tellLetIn(before, state.rooms);
  } catch (err) {
    console.warn('shelf', err?.message ?? err);
  }
}

/**
 * Tells the person about each room they were waiting for and are now in: the notification
 * promised when they asked to join. `before` is the list last seen, the cached one after a
 * start, so a let-in that came while the shell was closed is told too.
 */
function tellLetIn(before, after) {
  const waited = new Set(before.filter((r) => r?.my_status === 'pending').map((r) => r.id));
  for (const room of after) {
    if (!waited.has(room.id) || room.my_status === 'pending' || room.state !== 'live') continue;
    const title = `You're in ${room.name}`;
    const body = 'The owner let you in. It\'s on your shelf now.';
    if (document.visibilityState === 'visible') toast(`${title}. ${body}`);
    else native.showNotification({ title, body }).catch(() => {});
  }
}

/** The built-in catalogue from the page assets. */
export async function loadBuiltins() {
  const res = await fetch('cartridges/index.json');
  if (!res.ok) throw new Error(`catalogue answered ${res.status}`);
  const list = await res.json();
  state.builtins = Array.isArray(list) ? list : [];
}

/** Puts the last cloud shelf into state, so a start without the service still shows it. */
function readCache() {
  try {
    const cache = JSON.parse(readLocal('qb:cache'));
    if (!cache || typeof cache !== 'object') return;
    if (Array.isArray(cache.carts)) state.carts = cache.carts;
    if (Array.isArray(cache.rooms)) state.rooms = cache.rooms;
  } catch {
    // An unreadable cache is as good as none.
  }
}

/** Brings `me` and the cloud shelf up to date and redraws when nothing covers the view. */
export async function refresh() {
  await loadMe();
  await loadCloud();
  if (!state.slot && !sheetOpen()) await render();
  // A newly linked agent or a changed allowance shows in an open Studio at once.
  if (state.studio.open) renderStudio();
  checkPendingLinks();
}

// ==== Views: Shelf, Make, Shared and Me ====

const LEAVING_WINDOW_MS = 2592000000; // 30 days

/** The tab that the fragment names, "shelf" when it names none. */
function currentTab() {
  return (/^#\/(\w+)/.exec(location.hash) || [])[1] || 'shelf';
}

/** Draws the current tab into #view. A slower draw that a later one overtook is dropped. */
export async function render() {
  const seq = ++state.renderSeq;
  const tab = currentTab();
  for (const el of document.querySelectorAll('[data-tab]')) el.classList.toggle('on', el.dataset.tab === tab);
  const view = ['make', 'shared', 'me'].includes(tab) ? tab : 'shelf';
  const markup = view === 'make' ? viewMake() : view === 'shared' ? viewShared() : view === 'me' ? await viewMe() : viewShelf();
  if (seq !== state.renderSeq) return;
  const area = $('#view');
  // A background redraw of the same view keeps what the person is typing.
  const typed = state.drawnView === view ? typedInputs(area) : [];
  area.innerHTML = markup;
  state.drawnView = view;
  restoreInputs(area, typed);
}

function typedInputs(area) {
  return [...area.querySelectorAll('input[id]')]
    .filter((input) => input.value !== input.defaultValue)
    .map((input) => ({
      id: input.id, value: input.value, focused: document.activeElement === input,
      start: input.selectionStart, end: input.selectionEnd,
    }));
}

function restoreInputs(area, typed) {
  for (const t of typed) {
    const input = area.querySelector(`#${CSS.escape(t.id)}`);
    if (!input) continue;
    input.value = t.value;
    if (t.focused) {
      input.focus();
      try { input.setSelectionRange(t.start, t.end); } catch { /* not a text input */ }
    }
  }
}

/** True when the cartridge leaves the cloud within 30 days (a past date included). */
export function leavingSoon(cart) {
  if (!cart?.leaves_at) return false;
  return Date.parse(cart.leaves_at) - Date.now() < LEAVING_WINDOW_MS;
}

function peopleCount(n) {
  return `${n} ${n === 1 ? 'person' : 'people'}`;
}

function isMine(room) {
  return !!state.me?.person?.id && room.owner === state.me.person.id;
}

function liveRooms() {
  return state.rooms.filter((r) => r.state === 'live' && r.my_status !== 'pending');
}

function cloudMeta(cart) {
  if (cart.taken_down_at) return 'Removed after a report · tap to see why';
  if (leavingSoon(cart)) return `Leaves the cloud on ${fmtDate(cart.leaves_at)} · open it to keep it`;
  // The version as the versions list numbers it; the service's own number where it doesn't say.
  return `${copyWords(cart)}v${cart.shown_version ?? cart.version} · ${fmtBytes(cart.size_bytes)} · used ${fmtDate(cart.last_used_at)}`;
}

/** What tells a copy from the cartridge it copies (a built-in of the same name, say): whose it was. */
function copyWords(cart) {
  if (!cart.copied_from) return '';
  return cart.copied_from_name ? `Copy from ${cart.copied_from_name} · ` : 'Copy · ';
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
    kind: 'room', id: r.id, name: r.name, icon: r.icon_url ? API_BASE + r.icon_url : null, live: true,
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
  // A live room wears a small mark on its cartridge's picture, so it isn't taken for the cartridge.
  const shown = item.live ? html`<span class="pic">${picture}<span class="live-mark" title="Live room"></span></span>` : picture;
  return html`<li><button type="button" class="row" data-open="${`${item.kind}:${item.id}`}">${shown}
    <span class="t"><span class="n">${item.name}</span><span class="m">${item.meta}</span></span>
    ${index < 9 && html`<span class="k">${shortcutLabel(index + 1)}</span>`}</button></li>`;
}

/** A row that doesn't open: glyph, name (after a dot of class `dot` when given) and grey line (markup or text), then `extra` markup. */
function plainRow(name, meta, { dot = '', extra = '' } = {}) {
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

/**
 * The command that adds the agent tool to `tool` (claude or codex): a development service's
 * checkout's, else the published one. The service is asked the first time a command is shown,
 * not at every start: most never show one, and most services aren't development ones.
 */
let agentToolAsked = false;
function agentCommand(tool = 'claude') {
  if (!agentToolAsked) {
    agentToolAsked = true;
    findAgentTool();
  }
  return state.agentTool
    ? `${tool} mcp add quillbin -- node ${state.agentTool} --api ${API_BASE}`
    : `${tool} mcp add quillbin -- npx -y quillbin-mcp`;
}

/** Asks the service whether it is a development one with a checkout's agent tool, and shows the commands with it. */
async function findAgentTool() {
  try {
    const r = await fetch(`${API_BASE}/dev/agent-tool`);
    if (!r.ok) return; // any other service: the published tool
    state.agentTool = (await r.json()).path || null;
  } catch {
    return;
  }
  render();
  renderStudio();
}

export function viewMake() {
  const cmd = agentCommand();
  return html`<h1>Make a cartridge</h1>
    <p class="lede">A cartridge is a small web app. Your AI writes it; Quillbin keeps it, runs it and shares it.</p>
    <h2>With your AI on this computer</h2><ol class="steps">
    <li>Add Quillbin to Claude Code (or Codex, with <code>codex mcp add</code>):<div class="cmd"><code>${cmd}</code>
    <button type="button" class="act" data-copy="${cmd}">Copy</button></div></li>
    <li>Link it to this shelf: <button type="button" class="act" data-pair>get a link code</button>, then tell your agent <em>“link Quillbin with code …”</em>.</li>
    <li>Ask for what you want: <em>“Make me a Quillbin cartridge that tracks how much water I drink.”</em> It appears here when the agent publishes it.</li>
    </ol>
    <p class="note">Your agent runs on your own Claude or ChatGPT plan, on your computer. Quillbin never sees your login.</p>
    <p class="small muted">Free includes one cartridge you make; copies people share with you don't count. Plans with more are coming soon.</p>
    <h2>Publish as its own app</h2>
    <p>Love a cartridge? Get it on the App Store, Google Play, Mac, Windows and Linux with its own name and icon. Open it, then ⋯ → <b>Publish as its own app</b>. Your AI can prepare the icon, screenshots and store text for you.</p>
    <h2>From the Claude app on your phone</h2>
    <p class="muted">Soon: add Quillbin once as a connector on claude.ai, then ask the Claude app on your phone to make a cartridge.</p>
    <h2>Built-in AI</h2>
    <p class="muted">Soon: 3 free builds for people without their own AI, then credits.</p>`;
}

function planLabel() {
  return planName() === 'live_plus' ? 'Live Plus' : 'Live';
}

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
    <p class="lede">Live rooms: one cartridge, the same data for everyone in it, in real ${hasLive() ? 'time.' : html`<span class="together">time. <span class="soonpill">Coming soon</span></span>`}</p>
    <div class="field"><input id="join-code" placeholder="Invite code, like K7MD-Q2XP" autocomplete="off" autocapitalize="characters" spellcheck="false">
    <button type="button" class="btn" data-join>Join</button></div>
    <h2>Live rooms</h2><ul class="list">${liveRows}</ul>${waitingList}${pausedList}
    <h2>Plan</h2><p>${plan}</p>`;
}

function deviceRow(device) {
  const agent = device.role === 'agent';
  const thisOne = device.key === state.me.device;
  // A person's first device made itself without a name: this one can name itself as a linked one would.
  const name = device.name || (agent ? 'AI agent' : thisOne ? deviceName() : 'Device');
  const seen = device.last_seen_at ? ` · last seen ${fmtDate(device.last_seen_at)}` : '';
  return html`<li><div class="row"><span class="t"><span class="n">${name}${thisOne && ' · this one'}</span>
    <span class="m">${agent ? 'AI agent · cartridges only' : 'Full access'}${seen}</span></span>
    ${!thisOne && html`<button type="button" class="act" data-remove="${device.key}" data-name="${name}">Remove</button>`}</div></li>`;
}

const ABOUT_PAGES = [['Privacy', '/privacy'], ['Terms', '/terms'], ['Processors', '/processors'], ['For businesses (DPA)', '/dpa'], ['Company', '/imprint']];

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
    <span class="t"><span class="n">${b.display_name || NAMELESS}</span></span>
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
    <div class="field"><input id="display-name" placeholder="Your name in live rooms" maxlength="${TYPED_NAME_MAX}" autocomplete="off" value="${me?.person?.display_name || ''}">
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
    <p class="small muted">Your cartridges, synced data and edit requests are stored by the Quillbin service at ${serviceHost()}, in its operator's own database (see Processors). No tracking, no ads, no account. Copies people took of your cartridges are theirs.</p>
    <p><button type="button" class="act" data-export>Download my data</button> · <button type="button" class="act" data-erase>Delete everything</button></p>
    <h2>About</h2><p class="small">${about}</p>
    <h2>Server</h2><p class="small muted mono">${API_BASE} · ${state.removed ? 'this device was removed' : state.online ? 'connected' : 'offline'}</p>`;
}

// ==== Clicks: one listener for every marked element of views, sheets, the slot and the Studio ====

/** Elements marked with `attr` and a value; one with an empty value is not marked. */
const valued = (attr) => `[${attr}]:not([${attr}=""])`;

/**
 * Every click the shell answers: [selector, action(element, event)]. A click goes to the
 * nearest element that matches one of them, and to the first of its rows it matches.
 */
const ACTIONS = [
  // The views
  [valued('data-open'), (el) => {
    const v = el.dataset.open;
    const at = v.indexOf(':');
    if (at > 0) openSlot(v.slice(0, at), v.slice(at + 1));
  }],
  [valued('data-copy'), (el) => navigator.clipboard.writeText(el.dataset.copy).then(() => toast('Copied.'), () => {})],
  [valued('data-ext'), (el) => openExternal(API_BASE + el.dataset.ext)],
  ['[data-export]', () => downloadMyData()],
  ['[data-erase]', () => eraseEverything()],
  ['[data-start-over]', () => startOverRemoved()],
  ['[data-nudge-off]', () => { writeLocal('qb:nudge-link-off', '1'); render(); }],
  ['[data-pair]', () => pairCode()],
  ['[data-claim]', () => claimCode()],
  [valued('data-remove'), (el) => removeDevice(el.dataset.remove, el.dataset.name)],
  [valued('data-unblock'), (el) => unblock(el.dataset.unblock)],
  ['[data-join]', () => joinRoom($('#join-code')?.value ?? '')],
  [valued('data-snapshot'), (el) => snapshotCopy(el.dataset.snapshot)],
  ['[data-save-name]', () => saveName()],
  ['[data-perm]', async () => { await requestNotificationPermission(); await render(); }],
  ['[data-test-notify]', () => testNotification()],
  [valued('data-dev-plan'), (el) => devPlan(el.dataset.devPlan)],
  // The slot's bar
  ['#slot .eject', () => ejectSlot(true)],
  ['#slot .edit-btn', () => toggleStudio()],
  ['#slot .share-btn', () => shareSlot()],
  ['#slot .more-btn', () => moreMenu()],
  // The Studio's panel and its bar over the app on phones
  ['[data-st="close"]', () => closeStudio()],
  ['[data-st="preview"]', () => setStudioView('preview')],
  ['[data-st="chat"]', () => setStudioView('chat')],
  ['[data-st="idea"], [data-st="retry"]', (el) => { if (!studioBusy()) sendEdit(el.dataset.prompt); }],
  ['[data-st="brain"]', () => { state.studio.brain = state.studio.brain === 'ai' ? 'agent' : 'ai'; renderStudio(); }],
  ['[data-st="stop"]', () => stopEdit()],
  ['[data-st="try"]', (el) => {
    const edit = state.studio.thread.find((x) => x.draft_version === Number(el.dataset.v));
    if (edit) tryDraft(edit);
  }],
  ['[data-st="keep"]', (el) => settleDraft('keep', Number(el.dataset.v))],
  ['[data-st="discard"]', (el) => settleDraft('discard', Number(el.dataset.v))],
  ['[data-st="history"]', () => historySheet()],
  // The sheet: its buttons, the rows of a list in it, and a click beside it
  ['#sheet [data-i]', (el) => state.shownSheet?.press?.(Number(el.dataset.i))],
  ['#sheet [data-i-act]', (el) => state.shownSheet?.answer?.(el.dataset.iAct)],
  ['#sheet [data-i-version]', (el) => state.shownSheet?.answer?.(Number(el.dataset.iVersion))],
  ['#sheet [data-decide]', (el) => decideMember(el)],
  ['#sheet', (el, e) => { if (e.target === el) state.shownSheet?.answer?.(null); }],
];
const ACTION_SELECTOR = ACTIONS.map(([selector]) => selector).join(',');

document.addEventListener('click', (e) => {
  const el = e.target instanceof Element ? e.target.closest(ACTION_SELECTOR) : null;
  if (!el) return;
  ACTIONS.find(([selector]) => el.matches(selector))[1](el, e);
});

/** Opens a web page outside the shell: the system browser in the app, a new tab on the web. */
export async function openExternal(url) {
  const opener = window.quillbinNative?.opener;
  if (opener?.openUrl) {
    try { await opener.openUrl(url); } catch (err) { toast(err?.message || String(err)); }
    return;
  }
  window.open(url, '_blank', 'noopener');
}

/** Hands `file` (a Blob) to the browser as a download named `name`. */
function saveDownload(file, name) {
  const address = URL.createObjectURL(file);
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken the bytes by then; the address only holds memory.
  setTimeout(() => URL.revokeObjectURL(address), 60000);
}

async function unblock(personId) {
  try {
    await api('DELETE', `/v1/blocks/${encodeURIComponent(personId)}`);
    await refresh();
    toast('Unblocked.');
  } catch (err) {
    toast(err.message);
  }
}

/** The address of the service the page talks to, as a person reads it. */
function serviceHost() {
  try { return new URL(API_BASE).host; } catch { return API_BASE; }
}

const NAME_MAX = 40;
const EMPTY_NAME = "Type a name: it can't be only spaces.";
// What a person without a name is called wherever others see them, and what their initial comes from.
const NAMELESS = 'Someone';
// What the field takes, so a pasted long name reaches fitName whole instead of cut mid-word.
const TYPED_NAME_MAX = 200;

/** A typed name as it is kept: trimmed; past NAME_MAX characters cut after a whole word, with "…". */
export function fitName(text) {
  const chars = [...String(text ?? '').trim()];
  if (chars.length <= NAME_MAX) return chars.join('');
  const head = chars.slice(0, NAME_MAX - 1).join('');
  const wholeWords = chars[NAME_MAX - 1] === ' ' ? head : head.slice(0, Math.max(head.lastIndexOf(' '), 0));
  return `${wholeWords.trimEnd() || head}…`;
}

async function saveName() {
  const field = $('#display-name');
  const name = fitName(field?.value);
  if (!name) { toast(EMPTY_NAME); return; }
  if (field) field.value = name;
  try {
    await api('POST', '/v1/me', { display_name: name });
    await loadMe();
    toast('Saved.');
  } catch (err) {
    toast(err.message);
  }
}

async function devPlan(value) {
  try {
    await api('POST', '/dev/plan', value === 'ended' ? { plan: 'live', status: 'ended' } : { plan: 'live' });
    await refresh();
    toast('Plan changed.');
  } catch (err) {
    toast(err.message);
  }
}

// ==== The slot: one running cartridge ====

const FRAME_SANDBOX = 'allow-scripts allow-forms allow-modals allow-popups allow-downloads';
const FRAME_ALLOW = 'camera; microphone; geolocation; clipboard-write; fullscreen';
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
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', FRAME_SANDBOX);
  frame.setAttribute('allow', FRAME_ALLOW);
  frame.setAttribute('title', record.name);
  frame.setAttribute('src', record.src);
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

/** The strip's words for a room connection's status. */
export function roomStateLabel(status) {
  if (!status) return '';
  if (status === 'live') return '● live';
  if (status === 'offline') return 'offline, retrying';
  if (status === 'paused') return 'paused';
  return 'connecting';
}

/**
 * A sheet's answer, or null once the sheet left the screen without one (a route or another
 * sheet took its place), so that whoever waits on it is never left waiting for good.
 */
function sheetOrGone(body, buttons) {
  return new Promise((resolve) => {
    let watcher = null;
    sheet(body, buttons, (el) => {
      const body = el.firstElementChild;
      watcher = new MutationObserver(() => {
        if (el.contains(body)) return;
        watcher.disconnect();
        // An answered sheet empties itself too; its answer settles first.
        setTimeout(() => resolve(null));
      });
      watcher.observe(el, { childList: true });
    }).then((value) => { watcher?.disconnect(); resolve(value); });
  });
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

/** The owner's People row in a room's menu, with how many wait to be let in. */
function peopleRowTitle(room) {
  return `People${room.pending > 0 ? ` · ${room.pending} waiting` : ''}`;
}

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
  { act: 'people', title: (slot) => peopleRowTitle(currentRoom(slot)),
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

/** The slot's menu; the sheet answers with the pressed row's act. */
export async function moreMenu() {
  const slot = state.slot;
  if (!slot) return;
  const rows = MENU_ROWS.filter((row) => row.when(slot));
  const text = (value) => (typeof value === 'function' ? value(slot) : value);
  const list = rows.map((row) => html`<li><button type="button" class="row" data-i-act="${row.act}">
    <span class="t"><span class="n">${text(row.title)}</span>${text(row.line) && html`<span class="m">${text(row.line)}</span>`}</span></button></li>`);
  const pick = await sheet(html`<h3>${slot.name}</h3><ul class="list">${list}</ul>`, [{ label: 'Close', value: null }]);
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

/** Colours the page's edges (and the native window, where allowed) like the frame round a cartridge. */
export function paintChrome(on) {
  const color = on ? getComputedStyle(document.documentElement).getPropertyValue('--chrome').trim() : '';
  document.documentElement.style.background = color;
  document.body.style.background = color;
  try {
    const win = window.quillbinNative?.window?.getCurrentWindow?.();
    win?.setBackgroundColor?.(on ? color : null)?.catch?.(() => {});
  } catch {
    // A window service that refuses leaves the window as it is.
  }
}

/** Sends an event to the cartridge in the slot; nothing when none is loaded. */
export function postEvent(event, data) {
  state.slot?.frame?.contentWindow?.postMessage({ quillbin: 1, event, data }, '*');
}

// ==== Cartridge bridge: requests from the frame ====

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

/** Whether the system has a share sheet; where it hasn't, shareLink copies instead. */
const canShare = () => typeof navigator.share === 'function';

/** Shares through the system's share sheet, or copies the link (the text when there is none) and says `copied`. */
async function shareLink({ title, text, url }, copied) {
  if (canShare()) {
    try { await navigator.share({ title, text, url }); } catch { /* cancelled */ }
    return;
  }
  if (!navigator.clipboard) throw new Error('There is no clipboard to copy to.');
  await navigator.clipboard.writeText(String(url || text || ''));
  toast(copied);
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
    me: { id: state.me?.person?.id || 'local', name: state.me?.person?.display_name || NAMELESS },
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

window.addEventListener('message', (e) => {
  const frame = state.slot?.frame;
  if (!frame || e.source !== frame.contentWindow) return;
  const keys = e.data?.quillbin === 1 ? e.data.shortcut : null;
  if (keys && typeof keys === 'object') {
    shortcut({ key: String(keys.key), code: String(keys.code), ctrlKey: keys.ctrlKey === true, metaKey: keys.metaKey === true });
    return;
  }
  onCartMessage(e.data, frame);
});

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

// ==== Personal sync of the open cartridge ====

/** The name a person knows a cartridge by, from its cartridge key. */
function cartName(ck) {
  if (ck.startsWith('builtin:')) return state.builtins.find((b) => `builtin:${b.slug}` === ck)?.name;
  return state.carts.find((c) => c.id === ck)?.name ?? state.rooms.find((r) => r.cartridge_id === ck)?.name;
}

/** Told once per key: data that the service will never take stays on this device. */
function tellRefused(ck, keys, reason) {
  const name = cartName(ck) || 'A cartridge';
  const why = {
    too_large: 'data too large to sync',
    value_too_large: 'data too large to sync',
    quota_exceeded: 'data that no longer fits in your synced space',
  }[reason] || "data that can't be synced";
  toast(`${name} has ${why}. It stays on this device.`);
}

const SYNC_LABELS = { offline: 'offline, changes wait here', waiting: 'changes waiting to sync', synced: 'synced' };

/** The strip's quiet word on the open cartridge's data (a room's strip shows its connection). */
function drawSyncState() {
  const slot = state.slot;
  const el = $('#slot .room-state');
  if (!slot || slot.kind === 'room' || !el) return;
  const status = state.me && state.me.role !== 'agent' ? syncStatus(slot.cartKey) : null;
  el.textContent = status === 'offline' && !hasUnsent(slot.cartKey) ? 'offline' : SYNC_LABELS[status] ?? '';
  el.dataset.sync = status ?? '';
}

/** The Me tab's line on the whole device's data. */
function syncSummary() {
  if (!state.me || state.me.role === 'agent') return 'Not syncing';
  const { offline, waiting } = syncOverview();
  const some = waiting.length === 1 ? '1 cartridge' : `${waiting.length} cartridges`;
  if (offline) return waiting.length ? `Offline: changes in ${some} wait on this device` : 'Offline';
  return waiting.length ? `Changes in ${some} waiting to sync` : 'Everything in step';
}

/** Keeps the open cartridge current while the page is visible and tells it which keys changed. */
export async function syncOpenSlot() {
  // A start without the service leaves no record of this device; without one nothing syncs.
  if (state.slot && !state.me && document.visibilityState === 'visible') await loadMe();
  drawSyncState();
  return syncOpenSlotWith({
    slot: () => state.slot,
    visible: () => document.visibilityState === 'visible',
    post: (slot, event, data) => postEvent(event, data),
  });
}

setInterval(syncOpenSlot, 5000);

/** A hint that another device changed the open cartridge (or that hints were missed): fetch now. */
function hinted(ck) {
  return ck === null || state.slot?.cartKey === ck ? syncOpenSlot() : undefined;
}

// ==== Notifications (the local-notifications module) ====

const { notificationPermission, requestNotificationPermission } = native;

/** The Me view's "Test": one notification now, and whether it showed. */
async function testNotification() {
  const shown = await native.showNotification({ title: 'Quillbin', body: 'Notifications work on this device.' });
  toast(shown ? 'Sent a test notification.' : 'Notifications are off for Quillbin.');
}

/** At start: shows what was missed within the hour and re-arms the rest; never stops the start. */
function restoreScheduled() {
  try { native.restoreScheduled(); } catch (err) { console.warn('scheduled', err?.message ?? err); }
}

// ==== Live rooms ====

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
function disconnectRooms(roomIds) {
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
  if (m.ev === 'notify') tellRoomNotice(inSlot, String(m.title ?? ''), String(m.body ?? ''));
  if (m.ev === 'waiting') noticeWaiting(roomId, m, inSlot);
  if (!inSlot || !state.slot.frame || !ROOM_EVENTS[m.ev]) return;
  const data = m.ev === 'hello' ? { items: m.items, people: m.people }
    : m.ev === 'status' ? { ev: 'status', status: m.status } : m;
  postEvent(ROOM_EVENTS[m.ev], data);
}

/** A room's notification: a toast over the open room, a local notification otherwise. */
function tellRoomNotice(inSlot, title, body) {
  if (inSlot && document.visibilityState === 'visible') toast(body ? `${title} — ${body}` : title);
  else native.showNotification({ title, body }).catch(() => {});
}

/**
 * The owner's room says how many wait to be let in (as it connects, and whenever that changes):
 * the count is kept where it shows, and someone who just asked is told as the room's notifications are.
 */
function noticeWaiting(roomId, m, inSlot) {
  const room = state.rooms.find((r) => r.id === roomId);
  if (!room || !Number.isInteger(m.pending) || m.pending < 0) return;
  room.pending = m.pending;
  const row = $('#sheet [data-i-act="people"] .n');
  if (row && inSlot) row.textContent = peopleRowTitle(room);
  if (!state.slot && !sheetOpen()) render();
  if (typeof m.asked === 'string') {
    tellRoomNotice(inSlot, `${m.asked || NAMELESS} asks to join ${room.name}`, 'Let them in from People in the room\'s menu.');
  }
}

/** The room record of a room slot as the room list has it now (the slot keeps the one it opened with). */
function currentRoom(slot) {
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
    // A toast would pass unread, and the person has to act in Me before the invite works.
    if (err.code === 'owner_blocked') await sheet(html`<h3>You blocked the owner</h3><p class="muted">${err.message}</p>`);
    else toast(err.message);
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
    <span class="t"><span class="n">${p.display_name || NAMELESS}</span><span class="m">asked ${fmtDate(p.joined_at)}</span></span>
    <button type="button" class="btn" data-decide="deny">No</button><button type="button" class="btn" data-decide="approve"><b>Let in</b></button></li>`);
  const approve = await sheet(html`<h3>People in ${room.name}</h3>
    ${pending.length ? html`<p class="muted">Waiting to be let in:</p><ul class="list" data-room="${room.id}">${rows}</ul>` : html`<p class="muted">Nobody is waiting.</p>`}
    <label class="check"><input type="checkbox" id="approve-members"${room.approve_members ? raw(' checked') : ''}> I let each new person in</label>
    <p class="small muted">Recommended: a forwarded invite can't let a stranger in.</p>`,
  [{ label: 'Done', value: (el) => $('#approve-members', el).checked }]);
  if (typeof approve === 'boolean' && approve !== !!room.approve_members) {
    try {
      await api('POST', `/v1/rooms/${encodeURIComponent(room.id)}/settings`, { approve_members: approve });
    } catch (err) {
      toast(err.message);
    }
  }
  await loadCloud();
}

/** A No or Let in pressed on a row of the people sheet: the service hears it and the row goes. */
async function decideMember(button) {
  const roomId = button.closest('[data-room]').dataset.room;
  const row = button.closest('[data-person]');
  const decision = button.dataset.decide;
  try {
    await api('POST', `/v1/rooms/${encodeURIComponent(roomId)}/members/${encodeURIComponent(row.dataset.person)}/${decision}`);
    row.remove();
    toast(decision === 'approve' ? 'Let in.' : 'Said no.');
  } catch (err) {
    toast(err.message);
  }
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
async function leaveRoom(slot) {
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
async function blockOwner(slot) {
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

// ==== Sharing, copies and making a built-in one's own ====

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

/** The files of a built-in, as its catalogue lists them, read from the page assets. */
async function builtinFiles(entry) {
  const files = {};
  for (const file of entry.files || []) {
    const res = await fetch(`cartridges/${entry.slug}/${file}`);
    if (!res.ok) throw new Error(`Couldn't read ${file} of ${entry.name} (${res.status}).`);
    files[file] = new Uint8Array(await res.arrayBuffer());
  }
  return files;
}

/**
 * The cloud id of the slot's cartridge; a built-in first becomes the person's own cloud
 * cartridge, once per device, and its saved data goes along. Fails with the failed step's error.
 */
export async function ensureCloud(slot) {
  if (slot.cloudId) return slot.cloudId;
  const entry = slot.builtin ?? state.builtins.find((b) => b.slug === slot.id);
  if (!entry) throw new Error("That built-in cartridge isn't here.");
  const stored = readLocal(`qb:builtin-cloud:${entry.slug}`);
  if (stored && state.carts.some((c) => c.id === stored)) return stored;
  // A second "Make it mine" while the first is uploading waits for it instead of uploading again.
  if (!state.ensuring.has(entry.slug)) {
    state.ensuring.set(entry.slug, uploadBuiltin(entry).finally(() => state.ensuring.delete(entry.slug)));
  }
  return state.ensuring.get(entry.slug);
}

async function uploadBuiltin(entry) {
  const files = await builtinFiles(entry);
  const { zipSync } = await import('./vendor/fflate.js');
  const { id } = await api('POST', '/v1/cartridges', { name: entry.name });
  await api('POST', `/v1/cartridges/${encodeURIComponent(id)}/versions`, zipSync(files), 'application/zip');
  writeLocal(`qb:builtin-cloud:${entry.slug}`, id);
  copyStore(`builtin:${entry.slug}`, id);
  // The copy takes the built-in's place on the shelf from now on.
  await loadCloud();
  return id;
}

// ==== Publishing wait-list, reports and signals ====

/** The places to publish, in the order shown and sent: [key, name, line]. */
export const TARGETS = [
  ['ios', 'App Store', 'iPhone and iPad'],
  ['android', 'Google Play', 'Android phones and tablets'],
  ['macos', 'Mac', 'signed download'],
  ['windows', 'Windows', 'signed installer'],
  ['linux', 'Linux', 'AppImage'],
];

const REPORT_REASONS = [
  ['scam', 'Scam or asks for passwords or money'],
  ['harmful', 'Harmful or dangerous'],
  ['sexual', 'Sexual content'],
  ['hate', 'Hate or harassment'],
  ['illegal', 'Illegal'],
  ['spam', 'Spam'],
  ['other', 'Something else'],
];

const REPORT_DETAILS_MAX = 500;

/** Counts interest in something not open yet; nothing waits for it and nothing is said when it fails. */
export function signal(kind, detail) {
  api('POST', '/v1/signals', { kind, detail }).catch(() => {});
}

/** True for the shape of an e-mail address or a phone number, as the service checks it. */
function isContactShape(text) {
  const email = /^[^\s@]+@(?!\.)(?!.*\.\.)[^\s@]*\.[^\s@.]{2,}$/;
  const phone = /^\+?[\d\s().-]+$/;
  const digits = text.replace(/\D/g, '').length;
  return email.test(text) || (phone.test(text) && digits >= 7 && digits <= 15);
}

/** The publishing sheet's answer, or STAY with the reason shown in it while something is amiss. */
function publishChoice(el) {
  const targets = TARGETS.map(([key]) => key).filter((key) => $(`[data-target="${key}"]`, el)?.checked);
  const contact = ($('#publish-contact', el)?.value ?? '').trim();
  const problem = !targets.length ? 'Pick at least one place to publish.'
    : contact && !isContactShape(contact) ? "That doesn't look like an email address or a phone number."
      : '';
  $('#publish-problem', el).textContent = problem;
  return problem ? STAY : { targets, contact };
}

/** Offers publishing the slot's cartridge as an app of its own and puts it on the wait-list. */
export async function publishSheet(s) {
  signal('soon', 'publish');
  const choice = await sheet(html`<h3>Publish ${s.name} as its own <span class="together">app <span class="soonpill">Coming soon</span></span></h3>
    <p class="muted">Your cartridge, with its own name and icon, installed like any other app. We'll build it, make the store listing and screenshots, handle review, and ship updates when you change it. It isn't open yet: pick where you'd like it and we'll tell you when it opens.</p>
    <div class="choices">${TARGETS.map(([key, name, line]) => html`<label class="choice">
    <input type="checkbox" data-target="${key}"${(key === 'ios' || key === 'android') && raw(' checked')}>
    <span><b>${name}</b> <span class="muted">${line}</span></span></label>`)}</div>
    <div class="field"><input id="publish-contact" type="text" placeholder="Email or phone, so we can reach you (optional)" autocomplete="email"></div>
    <p id="publish-problem" class="problem" role="alert"></p>
    <p class="small muted">Planned prices: Mac, Windows and Linux downloads EUR 29 once; App Store and Google Play EUR 149 to set up and EUR 14.99 a month, under your own Apple and Google developer accounts (the stores require it). Nothing is charged now.</p>
    <p class="small muted">Tip: ask your AI to “get ${s.name} ready for the stores”: it prepares the icon, screenshots and listing.</p>`,
  [{ label: 'Not now', value: null }, { label: 'Tell me when it opens', solid: true, value: publishChoice }]);
  if (!choice) return;
  try {
    const id = await ensureCloud(s);
    await api('POST', `/v1/cartridges/${encodeURIComponent(id)}/publish`,
      { targets: choice.targets, app_name: s.name, contact: choice.contact || undefined });
  } catch (err) {
    toast(err.message);
    return;
  }
  await sheet(html`<h3>You're on the list</h3>
    <p>We'll tell you${choice.contact ? '' : ' here in the app'} when publishing ${s.name} as its own app opens. Nothing is charged.</p>`);
}

/** Reports the slot's cartridge (in a room: with the room) to the people who run the service. */
export async function reportSheet(s) {
  const choice = await sheet(html`<h3>Report ${s.name}</h3>
    <p class="muted">We look at every report within 24 hours. The owner isn't told who reported it.</p>
    <div class="choices">${REPORT_REASONS.map(([key, label], i) => html`<label class="choice">
    <input type="radio" name="report-reason" value="${key}"${i === 0 && raw(' checked')}><span>${label}</span></label>`)}</div>
    <div class="field"><textarea id="report-details" rows="3" maxlength="${REPORT_DETAILS_MAX}" placeholder="Anything we should know (optional)"></textarea></div>`,
  [{ label: 'Cancel', value: null }, { label: 'Send report', solid: true, value: (el) => ({
    reason: $('input[name="report-reason"]:checked', el)?.value ?? REPORT_REASONS[0][0],
    details: $('#report-details', el)?.value ?? '',
  }) }]);
  if (!choice) return;
  try {
    await api('POST', '/v1/reports', {
      cartridge_id: s.cloudId, room_id: s.kind === 'room' ? s.room.id : undefined, reason: choice.reason, details: choice.details,
    });
    toast("Thanks. We'll look at it.");
  } catch (err) {
    toast(err.message);
  }
}

// ==== Account: the person's data, its export and erasure ====

/** The export file's name for a moment (a Date or its text): the day in UTC, whatever the local day. */
export function exportFileName(now = new Date()) {
  return `quillbin-data-${new Date(now).toISOString().slice(0, 10)}.json`;
}

/**
 * Everything the service keeps about the person, as a file: on the desktop saved through its
 * own save dialog, else shared where the system offers it, else downloaded.
 */
async function downloadMyData() {
  let data;
  try {
    data = await api('GET', '/v1/me/export');
  } catch (err) {
    toast(err.message);
    return;
  }
  const name = exportFileName();
  const text = JSON.stringify(data, null, 2);
  if (native.canSaveFiles()) {
    try {
      const saved = await native.saveFile(name, text);
      toast(saved ? `Saved your data to ${saved.folder.replace(/\/$/, '')}/${saved.name}.` : 'Not saved.');
    } catch (err) {
      toast(`Not saved: ${err.message}`);
    }
    return;
  }
  const file = new File([text], name, { type: 'application/json' });
  if (typeof navigator.canShare === 'function' && navigator.canShare({ files: [file] })) {
    try {
      await navigator.share({ files: [file], title: 'My Quillbin data' });
      return;
    } catch {
      // Refused or cancelled: the download below still gives the person their file.
    }
  }
  saveDownload(file, name);
  toast('Saved your data.');
}

/** Deletes the person on the service after a typed confirmation, then starts this device over. */
async function eraseEverything() {
  const typed = await sheet(html`<h3>Delete everything?</h3>
    <p>This deletes, for good: your cartridges, their synced data, live rooms you own, your edit requests, and it unlinks all your devices. Copies other people took of your cartridges stay theirs.</p>
    <p class="muted">Download your data first if you want a copy. Type DELETE to confirm.</p>
    <div class="field"><input id="erase-confirm" placeholder="DELETE" autocapitalize="characters" autocomplete="off" spellcheck="false"></div>`,
  [{ label: 'Cancel', value: null }, { label: 'Delete everything', solid: true, value: (el) => ($('#erase-confirm', el)?.value ?? '').trim() }]);
  if (typed !== 'DELETE') {
    if (typed) toast('Not deleted: type DELETE to confirm.');
    return;
  }
  try {
    await api('POST', '/v1/me/delete', { confirm: 'DELETE' });
  } catch (err) {
    toast(err.message);
    return;
  }
  await startOver('Deleted.');
}

/** Drops this device's key and everything the page stored, then loads the page anew as a new device. */
async function startOver(message) {
  // Closes the sync gate first: nothing in the background may sign with (and so make) a key
  // before the reload.
  state.me = null;
  try { await forgetIdentity(); } catch { /* the reload goes ahead regardless */ }
  try { localStorage.clear(); } catch { /* likewise */ }
  toast(message);
  setTimeout(() => location.reload(), 600);
}

/** On a device that its person removed: starting over makes it a new device of a new person. */
async function startOverRemoved() {
  const answer = await sheet(html`<h3>Start over on this device?</h3>
    <p class="muted">This device gets a new key and starts empty, as a new Quillbin. What it kept here, cartridges' data included, is deleted from it. You can then link it to your other devices again.</p>`,
  [{ label: 'Cancel', value: null }, { label: 'Start over', value: 'go', solid: true }]);
  if (answer === 'go') await startOver('Started over.');
}

// ==== Devices: linking with codes, approving what claimed them, removing one ====

const LINK_POLL_MS = 2000;
const APPROVE_AFTER_CODE_MS = 50;
const DEVICE_NAMES = { ios: 'iPhone', android: 'Android', macos: 'Mac', windows: 'Windows PC', linux: 'Linux PC' };

/** How this device names itself to the person's other devices. */
export function deviceName(platform = PLATFORM, isApp = IS_APP) {
  return (Object.hasOwn(DEVICE_NAMES, platform) ? DEVICE_NAMES[platform] : 'Browser') + (isApp ? '' : ' (web)');
}

/** The QR code of `text` as scalable SVG markup, or '' when the generator is missing or fails. */
function qrSvg(text) {
  try {
    const qr = globalThis.qrcode(0, 'M');
    qr.addData(text, 'Byte');
    qr.make();
    return qr.createSvgTag({ cellSize: 4, margin: 2, scalable: true });
  } catch (err) {
    console.warn('qr', err?.message ?? err);
    return '';
  }
}

/** The check words, each in its own span, as both devices show them. */
function wordsHtml(words) {
  return html`<div class="words">${String(words ?? '').split(' ').filter(Boolean).map((w) => html`<span>${w}</span>`)}</div>`;
}

/**
 * Opens a sheet and answers [its answer, shown()], where shown() stays true only while this very
 * sheet is on screen: a sheet that gave way to another or to a route never answers, and a loop
 * that waits on it must still stop.
 */
function sheetWhileShown(markup, buttons, onMount) {
  let body = null;
  const answer = sheet(markup, buttons, (el) => {
    body = el.firstElementChild;
    onMount?.(el);
  });
  return [answer, () => !!body?.isConnected && sheetOpen()];
}

/** On a device that is already the person's: shows a code and a QR code, and waits for a claim. */
export async function pairCode() {
  let link;
  try {
    link = await api('POST', '/v1/links');
  } catch (err) {
    toast(err.message);
    return;
  }
  const qr = qrSvg(`quillbin://link/${link.secret}`);
  const [, shown] = sheetWhileShown(
    html`<h3>Link a device</h3>
    <p class="muted">On the other device, open Quillbin → Me → <b>enter a code</b>, or scan this with its camera.</p>
    ${qr && html`<div class="qr">${raw(qr)}</div>`}
    <p class="code-big">${link.code}</p>
    <p class="small muted">Works once, for 5 minutes. You'll approve the device here before it can see anything.</p>`,
    [{ label: 'Close', value: null }],
  );
  const expiresAt = Date.parse(link.expires_at);
  for (;;) {
    await delay(LINK_POLL_MS);
    if (!shown()) return;
    let pending = null;
    try {
      pending = (await api('GET', '/v1/links/pending')).pending;
    } catch {
      // A failed poll is no answer; the next one may get through.
    }
    if (!shown()) return; // closed while the poll was out
    const claim = Array.isArray(pending) ? pending.find((c) => c?.id === link.id) : null;
    if (claim) {
      closeSheet();
      setTimeout(() => approveSheet(claim), APPROVE_AFTER_CODE_MS);
      return;
    }
    if (expiresAt < Date.now()) {
      closeSheet();
      toast('The link code expired.');
      return;
    }
  }
}

/** Asks the person to approve or deny a claim; anything but "Approve" denies. Once per claim. */
export async function approveSheet(claim) {
  if (!claim || state.approving.has(claim.id)) return;
  state.approving.add(claim.id);
  const agent = claim.role === 'agent';
  const name = claim.name || (agent ? 'AI agent' : 'Device');
  const reach = agent
    ? "An AI agent can make, change and publish your cartridges. It can't see your live rooms or add devices."
    : 'It will see all your cartridges and live rooms, and can add more devices.';
  // A route change that takes the sheet away answers nothing, which denies like any other close.
  const answer = await sheetOrGone(
    html`<h3>Add “${name}” to your Quillbin?</h3>
    <p>Only approve if the other screen shows these words:</p>
    ${wordsHtml(claim.words)}
    <p class="small muted">${reach}</p>`,
    [{ label: 'Deny', value: 'deny' }, { label: 'Approve', value: 'approve', solid: true }],
  );
  const decision = answer === 'approve' ? 'approve' : 'deny';
  try {
    await api('POST', `/v1/links/${encodeURIComponent(claim.id)}/${decision}`);
  } catch (err) {
    toast(err.message);
    return;
  }
  toast(decision === 'approve' ? `${name} linked.` : 'Denied.');
  await refresh();
}

/** After a refresh: offers the first claim waiting for this person that wasn't offered yet. */
export async function checkPendingLinks() {
  if (!state.me || state.me.role === 'agent' || sheetOpen()) return;
  let pending;
  try {
    pending = (await api('GET', '/v1/links/pending')).pending;
  } catch {
    return;
  }
  // A claim already offered stays listed until it is answered or expires; it mustn't hide the next.
  const claim = Array.isArray(pending) ? pending.find((c) => c && !state.approving.has(c.id)) : null;
  if (claim && !sheetOpen()) approveSheet(claim);
}

/** The secret of a scanned QR code's link, or null when the text isn't exactly such a link. */
export function linkSecretFrom(text) {
  const [name, value] = routeIn(String(text ?? ''), 'quillbin://') ?? [];
  return name === 'link' ? value : null;
}

/** The barcode scanner of a phone's native bridge, or null (the desktop program has none). */
function barcodeScanner() {
  const scanner = window.quillbinNative?.barcodeScanner;
  return typeof scanner?.scan === 'function' ? scanner : null;
}

/** Scans a link code with the phone's camera; answers its secret, or nothing. */
export async function scanLinkCode() {
  const scanner = barcodeScanner();
  if (!scanner) return null;
  let text;
  try {
    const result = await scanner.scan({ formats: ['QR_CODE'], windowed: false });
    text = typeof result === 'string' ? result : result?.content;
  } catch {
    return null; // cancelled or failed: nothing to say
  }
  if (text === null || text === undefined) return null;
  const secret = linkSecretFrom(text);
  if (!secret) toast("That isn't a Quillbin link code.");
  return secret;
}

/** Asks for a typed code until one is given; answers the claim's body, or null when dropped. */
async function askForCode() {
  for (;;) {
    const buttons = [{ label: 'Cancel', value: null }];
    if (barcodeScanner()) buttons.push({ label: 'Scan the QR code', value: 'scan' });
    buttons.push({ label: 'Continue', value: (el) => ({ code: $('#link-code', el)?.value ?? '' }), solid: true });
    const answer = await sheet(
      html`<h3>Enter a link code</h3>
      <p class="muted">From Me → <b>Link a device</b> on a device that's already yours.</p>
      <div class="field"><input id="link-code" placeholder="K7MD-Q2XP" autocomplete="one-time-code" autocapitalize="characters" spellcheck="false"></div>`,
      buttons,
      (el) => {
        const input = $('#link-code', el);
        input.addEventListener('keydown', (e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          $('.sheet-actions .solid', el)?.click();
        });
        // The sheet focuses its first button; the person came here to type.
        setTimeout(() => { if (input.isConnected) input.focus(); }, 0);
      },
    );
    if (answer === 'scan') {
      const secret = await scanLinkCode();
      return secret ? { secret } : null;
    }
    if (!answer) return null;
    // Only white space is no code either, and guessing costs tries against the service's limit.
    if (!answer.code.trim()) {
      toast('Type the code from your other device.');
      continue;
    }
    return { code: answer.code };
  }
}

/**
 * On a new device: claims a code (typed, or `secret` from a link) and waits for the person to
 * approve it on their other device. The wait has no limit of its own; the service expires it.
 */
export async function claimCode(secret) {
  const given = secret ? { secret } : await askForCode();
  if (!given) return;
  // The service brings along the data of a device that was its person's only one; so does the page.
  let claim;
  try {
    claim = await api('POST', '/v1/links/claim', { ...given, device_name: deviceName() });
  } catch (err) {
    toast(err.message);
    return;
  }
  const [, shown] = sheetWhileShown(
    html`<h3>Approve it on your other device</h3>
    <p>Check that it shows the same words:</p>
    ${wordsHtml(claim.words)}
    <p class="small muted">Waiting… This device stays separate until you approve.</p>`,
    [{ label: 'Cancel', value: null }],
  );
  for (;;) {
    await delay(LINK_POLL_MS);
    if (!shown()) return;
    let status = null;
    try {
      status = (await api('GET', `/v1/links/${encodeURIComponent(claim.id)}/status`)).status;
    } catch {
      // No answer: ask again.
    }
    if (!shown()) return;
    if (status === null || status === undefined || status === 'pending') continue;
    closeSheet();
    if (status === 'approved') {
      toast('Linked. Welcome back.');
      await refresh();
    } else if (status === 'denied') {
      toast('The other device said no.');
    } else {
      toast('The request expired. Try again.');
    }
    return;
  }
}

/** Unlinks one of the person's other devices after asking. */
async function removeDevice(key, name) {
  const answer = await sheet(
    html`<h3>Remove ${name || 'this device'}?</h3>
    <p class="muted">It stops working with your Quillbin at once. Its local cartridges stay on it, but it can't reach your cloud shelf or rooms.</p>`,
    [{ label: 'Cancel', value: null }, { label: 'Remove', value: 'remove', solid: true }],
  );
  if (answer !== 'remove') return;
  try {
    await api('DELETE', `/v1/devices/${encodeURIComponent(key)}`);
  } catch (err) {
    toast(err.message);
    return;
  }
  toast('Removed.');
  await refresh();
}

// ==== Studio: asking for a change beside the running cartridge ====

/** Statuses of an edit that is still under way. */
export const RUNNING = ['queued', 'working', 'waiting_for_agent'];
const POLL_MS = 1000;
const POLL_RETRY_MS = 3000;
const MIN_PROMPT = 3;
const IDEAS = [
  ['Add a dark theme', 'Easier on the eyes at night'],
  ['Make the buttons bigger', 'Easier to tap on a phone'],
  ['Add a weekly chart', 'See how the week went'],
  ['Remind me every evening', 'A notification at 20:00'],
];
const CLAUDE_CODE_URL = 'https://claude.com/product/claude-code';
const CODEX_URL = 'https://developers.openai.com/codex/cli';
const NARROW = window.matchMedia('(max-width: 720px)');
const narrow = () => NARROW.matches;
const coarsePointer = () => window.matchMedia('(pointer: coarse)').matches;

const studioEl = () => $('#studio');
const lastEdit = () => state.studio.thread[state.studio.thread.length - 1];

/** True while the latest request is still being worked on. */
export function studioBusy() {
  return RUNNING.includes(lastEdit()?.status);
}

/** The allowance of the service's AI: the thread's, else the person's, else nothing left. */
function allowance() {
  return state.studio.ai || state.me?.ai || { free_left: 0, credits: 0 };
}

function hasAgent() {
  return (state.me?.devices || []).some((d) => d.role === 'agent');
}

/** The Edit button: closes the chat, returns from the app view to it, or opens the Studio. */
function toggleStudio() {
  if (!state.studio.open) { openStudio(); return; }
  if ($('#slot').classList.contains('previewing')) setStudioView('chat');
  else closeStudio();
}

/** Opens the Studio on the slot's cartridge; a built-in first becomes the person's own. */
export async function openStudio() {
  let slot = state.slot;
  if (!slot) return;
  if (slot.kind === 'builtin') {
    const note = 'You get your own copy to change however you like.' + (hasLive() ? '' : ' On Free this is your one cartridge.');
    const yes = await sheet(html`<h3>Make ${slot.name} yours?</h3><p class="muted">${note}</p>`,
      [{ label: 'Not now', value: false }, { label: 'Make it mine', value: true, solid: true }]);
    if (yes !== true) return;
    try {
      const id = await ensureCloud(slot);
      await loadCloud();
      await openSlot('cloud', id, { keepStudio: true });
    } catch (err) {
      toast(err.message);
      return;
    }
    slot = state.slot;
    if (!slot?.cloudId) return;
  }
  Object.assign(state.studio, { open: true, thread: [], ai: null, loaded: false, built: false });
  const el = studioEl();
  el.hidden = false;
  el.replaceChildren();
  setStudioView('chat');
  renderStudio(true);
  await loadStudio();
  if (!narrow()) $('#studio-prompt')?.focus();
}

/** Closes the Studio; the slot goes back to showing only the cartridge. */
export function closeStudio() {
  state.studio.open = false;
  clearTimeout(state.studio.timer);
  const el = studioEl();
  el.hidden = true;
  el.replaceChildren();
  state.studio.built = false;
  $('#slot').classList.remove('previewing');
  $('#studio-float')?.remove();
}

/** "preview" shows the app (on phones the chat hides), "chat" the conversation. */
export function setStudioView(view) {
  $('#slot').classList.toggle('previewing', view === 'preview');
  if (view === 'chat' && state.studio.open && state.studio.built) renderStudio(true);
  renderFloat();
}

NARROW.addEventListener('change', () => {
  if (!state.studio.open) return;
  if (!narrow()) setStudioView('chat');
  renderStudio();
});

/** Fetches the conversation of the slot's cartridge and follows or shows its latest answer. */
export async function loadStudio() {
  const slot = state.slot;
  if (!slot?.cloudId) return;
  try {
    const r = await api('GET', `/v1/cartridges/${encodeURIComponent(slot.cloudId)}/edits`);
    if (state.slot !== slot || !state.studio.open) return;
    state.studio.thread = Array.isArray(r.edits) ? r.edits : [];
    state.studio.ai = r.ai || null;
    // Only a kept draft's line needs the published versions to be numbered as the person counts them.
    state.studio.published = state.studio.thread.some((e) => e.status === 'kept') ? await publishedVersions(slot.cloudId) : [];
  } catch (err) {
    if (state.slot !== slot || !state.studio.open) return;
    state.studio.thread = [];
    if (!(err instanceof ApiError && err.status === 0)) console.warn('studio', err?.message ?? err);
  }
  state.studio.loaded = true;
  renderStudio(true);
  const last = lastEdit();
  if (RUNNING.includes(last?.status)) pollEdit(slot.cloudId, last.id);
  else if (last?.status === 'draft_ready' && slot.version !== last.draft_version && !narrow()) tryDraft(last, true);
}

/** Who makes the next change, after the allowance and the linked agents had their say. */
function settleBrain() {
  const aiOn = allowance().available !== false;
  const agent = hasAgent();
  if (!aiOn) state.studio.brain = 'agent';
  else if (!agent && state.studio.brain === 'agent') state.studio.brain = 'ai';
  return { aiOn, agent, needsSetup: !aiOn && !agent };
}

/** The allowance line under the prompt. */
export function allowanceText(brain = state.studio.brain, a = allowance()) {
  if (brain === 'agent') return 'Your own AI on your computer makes this change.';
  const free = Number(a.free_left) || 0;
  const credits = Number(a.credits) || 0;
  if (free > 0) return `${free} free change${free === 1 ? '' : 's'} left`;
  if (credits > 0) return `${credits} credits left`;
  return 'Free changes used';
}

const ICON_PHONE = '<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><rect x="7" y="2" width="10" height="20" rx="2" fill="none" stroke="currentColor" stroke-width="2"/></svg>';
const ICON_CLOCK = '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" stroke-width="2"/><path d="M12 7v5l3 2" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>';
const ICON_CROSS = '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>';
const ICON_UP = '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path d="M12 19V5M6 11l6-6 6 6" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/></svg>';
const ICON_STOP = '<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><rect x="5" y="5" width="14" height="14" rx="2" fill="currentColor"/></svg>';

/** The panel's frame, drawn once per opening so typing in the prompt is never interrupted. */
function buildStudio(el) {
  el.innerHTML = '<div class="st-head"><span class="orb" aria-hidden="true">✦</span>'
    + '<div class="st-title"><b>Studio</b><span class="st-sub"></span></div>'
    + `<button type="button" class="st-pill" data-st="preview">${ICON_PHONE} App</button>`
    + `<button type="button" class="st-icon" data-st="history" title="Versions" aria-label="Versions">${ICON_CLOCK}</button>`
    + `<button type="button" class="st-icon" data-st="close" title="Close" aria-label="Close the Studio">${ICON_CROSS}</button></div>`
    + '<div class="st-scroll" aria-live="polite"></div>'
    + '<form class="st-composer"><div class="st-box"><textarea id="studio-prompt" rows="1" aria-label="Ask for a change"></textarea>'
    + '<div class="st-row"><span class="st-left"></span><span class="st-right"></span></div></div>'
    + '<p class="st-foot"></p></form>';
  const prompt = $('#studio-prompt', el);
  prompt.addEventListener('input', () => { autosize(prompt); paintSend(); });
  prompt.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing || coarsePointer()) return;
    e.preventDefault();
    submitPrompt();
  });
  $('.st-composer', el).addEventListener('submit', (e) => { e.preventDefault(); submitPrompt(); });
  state.studio.built = true;
}

/** Grows the prompt with its text up to 200 px, then it scrolls. */
function autosize(field) {
  field.style.height = 'auto';
  field.style.height = `${Math.min(field.scrollHeight, 200)}px`;
}

/** The send button is on only for a prompt of at least three characters. */
function paintSend() {
  const send = $('#studio .st-send');
  if (send) send.disabled = ($('#studio-prompt')?.value.trim().length ?? 0) < MIN_PROMPT;
}

function submitPrompt() {
  const field = $('#studio-prompt');
  const prompt = field?.value.trim() ?? '';
  if (prompt.length < MIN_PROMPT || studioBusy()) return;
  field.value = '';
  autosize(field);
  paintSend();
  sendEdit(prompt);
}

/** Draws the Studio's parts from the conversation; `toBottom` scrolls to the newest. */
export function renderStudio(toBottom = false) {
  const slot = state.slot;
  const el = studioEl();
  if (!state.studio.open || !slot || !el) return;
  if (!state.studio.built) buildStudio(el);
  const last = lastEdit();
  const running = RUNNING.includes(last?.status);
  const draft = last?.status === 'draft_ready';
  const { aiOn, agent, needsSetup } = settleBrain();

  $('.st-sub', el).textContent = slot.name + (slot.version ? ` · trying draft ${draftNumber(slot.version)}` : '');
  $('.st-pill', el).hidden = !narrow();

  const scroll = $('.st-scroll', el);
  const nearBottom = scroll.scrollHeight - scroll.scrollTop - scroll.clientHeight <= 40;
  const unfolded = new Set([...scroll.querySelectorAll('details[open][data-edit]')].map((d) => d.dataset.edit));
  const messages = state.studio.thread.map(messageHtml);
  let body = '';
  if (!state.studio.loaded) body = '';
  else if (needsSetup) body = html`${messages}${ownAiGuide(slot.name)}`;
  else if (state.studio.thread.length) body = html`${messages}`;
  else body = emptyState(slot.name, aiOn);
  scroll.innerHTML = body;
  for (const d of scroll.querySelectorAll('details[data-edit]')) if (unfolded.has(d.dataset.edit)) d.open = true;
  if (state.studio.loaded && needsSetup && !state.studio.thread.length) scroll.scrollTop = 0;
  else if (toBottom || nearBottom) scroll.scrollTop = scroll.scrollHeight;

  const prompt = $('#studio-prompt', el);
  prompt.placeholder = draft ? 'Ask for another change to this draft…' : running ? 'Working on it…' : 'Ask for a change…';
  $('.st-composer', el).hidden = needsSetup;
  $('.st-left', el).innerHTML = agent && aiOn
    ? html`<button type="button" class="st-chooser" data-st="brain" title="Who makes the change">${state.studio.brain === 'agent' ? 'My computer' : 'Quillbin AI'} ▾</button>` : '';
  $('.st-right', el).innerHTML = running
    ? html`<button type="button" class="st-stop" data-st="stop" title="Stop" aria-label="Stop">${raw(ICON_STOP)}</button>`
    : html`<button type="submit" class="st-send" title="Send" aria-label="Send">${raw(ICON_UP)}</button>`;
  $('.st-foot', el).textContent = (aiOn ? allowanceText() : 'Your own AI on your computer makes the change')
    + ' · Changes stay a draft until you keep them.';
  paintSend();
  renderFloat();
}

function emptyState(name, aiOn) {
  const how = aiOn ? "Say it like you'd tell a friend." : 'Your AI on your computer makes the change.';
  return html`<div class="st-empty"><span class="orb big" aria-hidden="true">✦</span>
    <h3>What should change in ${name}?</h3>
    <p>${how} You'll try it before anything changes for anyone else.</p>
    <div class="st-ideas">${IDEAS.map(([title, line]) => html`<button type="button" class="st-idea" data-st="idea" data-prompt="${title}">
      <b>${title}</b><span>${line}</span></button>`)}</div></div>`;
}

/** Text with its line breaks kept. */
const lines = (text) => raw(esc(text).replace(/\n/g, '<br>'));

/** The steps of an edit: live while it runs, folded once it ended. */
function stepsHtml(edit, running) {
  const log = Array.isArray(edit.log) ? edit.log : [];
  if (!log.length) return '';
  const items = log.map((step, i) => html`<li class="${running && i === log.length - 1 ? 'now' : ''}">${step}</li>`);
  if (running) return html`<ul class="st-steps">${items}</ul>`;
  return html`<details class="st-fold" data-edit="${edit.id}"><summary>${log.length} step${log.length === 1 ? '' : 's'}</summary>
    <ul class="st-steps">${items}</ul></details>`;
}

/** What a person tells their AI so that it takes the changes waiting for it (its tool's description uses the same words). */
const PICK_UP_WORDS = 'Do my Quillbin changes';

/** The answer to one request, by its status. */
function answerHtml(edit) {
  const steps = stepsHtml(edit, RUNNING.includes(edit.status));
  switch (edit.status) {
    case 'queued': return html`<p class="st-running">Starting…</p>`;
    case 'waiting_for_agent':
      if (!(edit.log || []).length) {
        return html`<p class="st-running">Waiting for your computer…</p>
          <p class="st-next">Next: tell your AI on your computer “${PICK_UP_WORDS}”. It picks up this change and makes it.</p>`;
      }
      return html`<p class="st-running">Working on it…</p>${steps}`;
    case 'working': return html`<p class="st-running">Working on it…</p>${steps}`;
    case 'failed': return html`${steps}<p class="st-error">${edit.error || "That didn't work."}</p>
      <button type="button" class="st-btn" data-st="retry" data-prompt="${edit.prompt}">Try again</button>`;
    case 'stopped': return html`<p>Stopped. Nothing changed.</p>`;
    default: {
      const end = {
        draft_ready: draftCard(edit),
        kept: html`<p class="st-done">✓ Kept as version ${shownVersion(state.studio.published, edit.draft_version)}</p>`,
        discarded: html`<p class="st-done">Undone</p>`,
        replaced: html`<p class="st-done">Changed again below</p>`,
      }[edit.status];
      return html`${steps}<p>${edit.summary ? lines(edit.summary) : 'Done.'}</p>${end}`;
    }
  }
}

/** One request and its answer; a note stands alone. */
function messageHtml(edit) {
  const orb = raw('<span class="orb" aria-hidden="true">✦</span>');
  if (edit.status === 'note') return html`<div class="st-msg"><div class="st-answer">${orb}<div class="st-note">${edit.note}</div></div></div>`;
  return html`<div class="st-msg"><p class="st-you">${lines(edit.prompt)}</p>
    <div class="st-answer">${orb}<div>${answerHtml(edit)}</div></div></div>`;
}

/** The card of a ready draft: what it is, and trying, undoing or keeping it. */
function draftCard(edit) {
  const v = edit.draft_version;
  const showing = state.slot?.version === v;
  return html`<div class="st-card"><div class="st-card-head"><b>Draft ${draftNumber(v)}</b><span>${showing && !narrow() ? 'Showing it now' : 'Only you can see it'}</span></div>
    <div class="st-card-acts">${!showing || narrow() ? html`<button type="button" class="st-btn" data-st="try" data-v="${v}">${narrow() ? 'Try it' : 'Show it'}</button>` : ''}
    <button type="button" class="st-btn" data-st="discard" data-v="${v}">Undo</button>
    <button type="button" class="st-btn solid" data-st="keep" data-v="${v}">Keep</button></div></div>`;
}

/** The own-AI guide, while neither the service's AI nor an agent can make the change. */
function ownAiGuide(name) {
  const row = (label, tool) => html`<div class="st-cmd"><span>${label}</span><code>${agentCommand(tool)}</code>
    <button type="button" class="st-btn" data-copy="${agentCommand(tool)}">Copy</button></div>`;
  return html`<div class="st-guide"><span class="orb big" aria-hidden="true">✦</span><h3>Change ${name} with your own AI</h3>
    <p>Quillbin AI is coming soon. Until then, Claude Code or Codex (from ChatGPT) on your computer can change any of your cartridges, on your own plan. You set it up once.</p>
    <ol><li><b>Open Claude Code or Codex on your computer.</b><span class="st-muted">Get Claude Code at ${CLAUDE_CODE_URL} or Codex at ${CODEX_URL}.</span></li>
    <li><b>Add Quillbin to it.</b><span class="st-muted">Paste one of these in a terminal on that computer:</span>${row('Claude Code', 'claude')}${row('Codex', 'codex')}</li>
    <li><b>Link it to your Quillbin.</b><span class="st-muted">Tap below for a code, then tell your AI: “Link Quillbin with this code”. Approve here when the four words match.</span>
    <button type="button" class="st-btn" data-pair>Show a link code</button></li>
    <li><b>Ask for the change.</b><span class="st-muted">Come back here and type it, or tell your AI: “Change my ${name} cartridge: make the buttons bigger”. You'll try it as a draft before anyone else sees it.</span></li></ol>
    ${coarsePointer() ? html`<p class="st-muted">On a phone? Do steps 1 to 3 on your computer once. After that, ask for changes right here and your computer makes them.</p>` : ''}</div>`;
}

/** Asks the service for a change to the slot's cartridge, and follows it. */
export async function sendEdit(prompt) {
  const slot = state.slot;
  if (!slot?.cloudId) return;
  const last = lastEdit();
  const body = { prompt, brain: state.studio.brain };
  if (last?.status === 'draft_ready') body.on_draft = last.draft_version;
  state.studio.thread = state.studio.thread.filter((e) => e.status !== 'note');
  const record = { id: 'pending', prompt, status: 'queued', log: [] };
  state.studio.thread.push(record);
  renderStudio(true);
  try {
    const made = await api('POST', `/v1/cartridges/${encodeURIComponent(slot.cloudId)}/edits`, body);
    Object.assign(record, { id: made.id, status: made.status });
    renderStudio(true);
    pollEdit(slot.cloudId, made.id);
  } catch (err) {
    record.status = 'note';
    if (err.code === 'needs_credits' && hasAgent()) {
      record.note = html`You've used your free Quillbin AI changes. Switch to <b>My computer</b> below and your own AI makes it instead, on your own plan.`;
      state.studio.brain = 'agent';
    } else if (err.code === 'needs_credits') {
      record.note = html`You've used your free Quillbin AI changes. Buying more is coming soon. Until then, your own Claude Code or Codex can make this change from a computer: Make → With your AI.`;
    } else {
      record.note = html`${err.message}`;
    }
    renderStudio(true);
  }
}

/** Follows one edit until it ends, while the Studio stays open on its cartridge. */
export async function pollEdit(cartId, editId) {
  clearTimeout(state.studio.timer);
  const stillHere = () => state.studio.open && state.slot?.cloudId === cartId;
  if (!stillHere()) return;
  let edit;
  try {
    edit = await api('GET', `/v1/cartridges/${encodeURIComponent(cartId)}/edits/${encodeURIComponent(editId)}`);
  } catch {
    if (stillHere()) state.studio.timer = setTimeout(() => pollEdit(cartId, editId), POLL_RETRY_MS);
    return;
  }
  if (!stillHere()) return;
  const at = state.studio.thread.findIndex((e) => e.id === edit.id);
  const before = at >= 0 ? state.studio.thread[at].status : undefined;
  if (at >= 0) state.studio.thread[at] = edit; else state.studio.thread.push(edit);
  if (edit.status === 'draft_ready' && before !== 'draft_ready') {
    for (const e of state.studio.thread) if (e !== edit && e.status === 'draft_ready') e.status = 'replaced';
    state.studio.ai = null;
    loadMe().then(() => renderStudio());
    native.haptic('light');
    tryDraft(edit, true);
  }
  renderStudio(true);
  if (RUNNING.includes(edit.status)) state.studio.timer = setTimeout(() => pollEdit(cartId, editId), POLL_MS);
}

/** Stops the running edit; one the service hasn't answered for yet can't be stopped. */
async function stopEdit() {
  const last = lastEdit();
  const slot = state.slot;
  if (!last || last.id === 'pending' || !RUNNING.includes(last.status) || !slot?.cloudId) return;
  try {
    await api('POST', `/v1/cartridges/${encodeURIComponent(slot.cloudId)}/edits/${encodeURIComponent(last.id)}/stop`);
  } catch (err) {
    toast(err.message);
    return;
  }
  last.status = 'stopped';
  clearTimeout(state.studio.timer);
  renderStudio(true);
}

/** The bar over the app on phones: back to the chat, and the draft shown's Undo and Keep. */
export function renderFloat() {
  $('#studio-float')?.remove();
  if (!state.studio.open || !narrow() || !$('#slot').classList.contains('previewing')) return;
  const last = lastEdit();
  const v = last?.status === 'draft_ready' && state.slot?.version === last.draft_version ? last.draft_version : null;
  const bar = document.createElement('div');
  bar.id = 'studio-float';
  bar.innerHTML = html`<button type="button" data-st="chat">✦ Chat</button>${v ? html`<button type="button" data-st="discard" data-v="${v}">Undo</button>
    <button type="button" class="solid" data-st="keep" data-v="${v}">Keep</button>` : ''}`;
  $('#slot .slot-body').append(bar);
}

// ==== Studio: drafts, versions and history ====

// The service numbers drafts and versions together, so an undone draft leaves a gap. A person
// sees drafts counted among the conversation's drafts and versions among the published ones;
// the service's numbers stay underneath, in data attributes and requests.

/** Draft `v` as the person counts it: its place among the conversation's drafts, from 1. */
function draftNumber(v) {
  const drafts = state.studio.thread.filter((e) => e.draft_version).map((e) => e.draft_version);
  const at = drafts.indexOf(v);
  return at < 0 ? drafts.length + 1 : at + 1;
}

/** Version `v` as the person counts it among the published ones (oldest first), from 1. */
function shownVersion(published, v) {
  const at = published.indexOf(v);
  return at < 0 ? v : at + 1;
}

/** The published versions, oldest first, and the service number of the one everyone has. */
async function publishedHistory(cloudId) {
  const history = await api('GET', `/v1/cartridges/${encodeURIComponent(cloudId)}/history`);
  const versions = (history.versions || []).filter((v) => !v.draft).sort((a, b) => a.version - b.version);
  return { versions, current: history.current };
}

/** The published versions' service numbers, oldest first; none when the service can't say. */
async function publishedVersions(cloudId) {
  try {
    return (await publishedHistory(cloudId)).versions.map((v) => v.version);
  } catch {
    return [];
  }
}

/** Shows a draft in the slot; an automatic try keeps a phone on the chat. */
export async function tryDraft(edit, auto = false) {
  const slot = state.slot;
  if (!slot?.cloudId || !edit?.draft_version) return;
  if (slot.version !== edit.draft_version) await openSlot(slot.kind, slot.id, { version: edit.draft_version, keepStudio: true });
  if (narrow() && !auto) setStudioView('preview');
  renderStudio();
}

/** Keeps or undoes draft `v`, then shows the version everyone has and the conversation again. */
async function settleDraft(act, v) {
  const slot = state.slot;
  if (!slot?.cloudId || !v) return;
  try {
    await api('POST', `/v1/cartridges/${encodeURIComponent(slot.cloudId)}/versions/${v}/${act}`);
  } catch (err) {
    toast(err.message);
    return;
  }
  if (act === 'keep') {
    toast('Kept. Everyone with this cartridge gets it now.');
    await loadCloud();
  }
  await openSlot(slot.kind, slot.id, { keepStudio: true });
  setStudioView('chat');
  await loadStudio();
}

/** The published versions, and going back to one. */
export async function historySheet() {
  const slot = state.slot;
  if (!slot?.cloudId) return;
  let history;
  try {
    history = await publishedHistory(slot.cloudId);
  } catch (err) {
    toast(err.message);
    return;
  }
  const published = history.versions.map((v) => v.version);
  const rows = history.versions.map((v, i) => {
    const current = v.version === history.current;
    return html`<li><button type="button" class="row" data-i-version="${v.version}" ${current ? raw('disabled') : ''}><span class="t">
      <span class="n">Version ${i + 1}${current ? ' · the one everyone has' : ''}</span>
      <span class="m">${v.summary || 'Published'} · ${fmtDateTime(v.created_at)}</span></span></button></li>`;
  }).reverse();
  const picked = await sheet(html`<h3>Versions of ${slot.name}</h3><ul class="list">${rows}</ul>
    <p class="muted">Pick one to go back to it. Nothing is lost: newer versions stay in this list.</p>`,
  [{ label: 'Close', value: null }]);
  if (!picked || state.slot !== slot) return;
  const shown = shownVersion(published, picked);
  const sure = await sheet(html`<h3>Go back to version ${shown}?</h3>
    <p class="muted">It becomes the version everyone gets again. Nothing is lost: the newer ones stay in the list.</p>`,
  [{ label: 'Cancel', value: false }, { label: 'Go back', value: true, solid: true }]);
  if (sure !== true) return;
  try {
    await api('POST', `/v1/cartridges/${encodeURIComponent(slot.cloudId)}/restore`, { version: picked });
  } catch (err) {
    toast(err.message);
    return;
  }
  await loadCloud();
  await openSlot(slot.kind, slot.id, { keepStudio: true });
  await loadStudio();
  toast(`Back to version ${shown}.`);
}

// ==== Routes and quillbin:// links ====

/**
 * The routes that carry a value, each as the fragment "#/{name}/{value}" and as the link
 * "quillbin://{name}/{value}": the value's pattern and how the shell follows it.
 */
const ROUTES = {
  link: {
    value: /^[A-Za-z0-9_-]{16,}$/,
    follow: async (secret) => {
      history.replaceState(null, '', '#/me');
      await render();
      claimCode(secret);
    },
  },
  // Not waited for: the question stays up while the start goes on.
  add: { value: /^c_[a-z0-9]+$/, follow: (id) => { addShared(id); } },
  join: {
    value: /^[A-Za-z0-9-]+$/,
    follow: async (code) => {
      history.replaceState(null, '', '#/shared');
      await render();
      joinRoom(code);
    },
  },
};

/** The name of the route that `text` names after `prefix` ("#/" or "quillbin://"), whatever its value. */
function routeNamed(text, prefix) {
  const name = text.startsWith(prefix) ? /^(\w+)\//.exec(text.slice(prefix.length))?.[1] : undefined;
  return name && Object.hasOwn(ROUTES, name) ? name : null;
}

/** [name, value] of the route that `text` is exactly, after `prefix`; null when it is none. */
function routeIn(text, prefix) {
  const name = routeNamed(text, prefix);
  const value = name && text.slice(prefix.length + name.length + 1);
  return name && ROUTES[name].value.test(value) ? [name, value] : null;
}

/** Follows the fragment: link, add, join and play routes, else a tab. Harmless when run twice. */
export async function route() {
  if (sheetOpen()) dismissSheet();
  const hash = location.hash;
  const named = routeIn(hash, '#/');
  let m;
  if (named) {
    await ROUTES[named[0]].follow(named[1]);
  } else if ((m = /^#\/play\/(\w+)\/(.+)$/.exec(hash))) {
    let id = m[2];
    try { id = decodeURIComponent(id); } catch { /* a stray "%" stays as typed */ }
    await openSlot(m[1], id);
  } else if (state.slot) {
    await ejectSlot(false);
  } else {
    await render();
  }
}

window.addEventListener('popstate', () => route());
window.addEventListener('hashchange', () => route());

/** Maps one quillbin:// link onto a route; the route's own patterns decide what it is worth. */
export function openLink(url) {
  const text = String(url ?? '');
  const name = routeNamed(text, 'quillbin://');
  const value = name && /^[A-Za-z0-9_-]+/.exec(text.slice('quillbin://'.length + name.length + 1))?.[0];
  if (value) location.hash = `#/${name}/${value}`;
}

/** Follows the links the program was started with, then every link opened while it runs. */
export async function listenForLinks() {
  const links = window.quillbinNative?.links;
  if (!links) return;
  let startLinks = null;
  try { startLinks = await links.getCurrent(); } catch { /* none */ }
  for (const url of Array.isArray(startLinks) ? startLinks : []) openLink(url);
  try {
    await links.onOpenUrl((urls) => { for (const url of Array.isArray(urls) ? urls : []) openLink(url); });
  } catch {
    // Without the subscription, links opened later simply don't arrive.
  }
}

// ==== Keyboard and page visibility ====

/**
 * Follows a shortcut key ({key, code, ctrlKey, metaKey}), pressed in the shell or passed up by
 * the cartridge; true when it was one.
 */
function shortcut(e) {
  // While a sheet is shown, Escape and the shortcuts belong to it.
  if (sheetOpen()) return false;
  // Escape in one of the shell's own text fields (the Studio's prompt) leaves the field, not the
  // cartridge: ejecting would throw away what is being typed.
  const field = e.target?.closest?.('textarea, input, select, [contenteditable]');
  if (e.key === 'Escape' && field) { field.blur(); return true; }
  const modifier = e.ctrlKey || e.metaKey;
  if (state.slot && (e.key === 'Escape' || (modifier && (e.key === 'e' || e.key === 'E')))) {
    ejectSlot(true);
    return true;
  }
  const digit = modifier ? (/^Digit([1-9])$/.exec(e.code) || /^([1-9])$/.exec(e.key)) : null;
  const item = digit && shelfItems()[Number(digit[1]) - 1];
  if (!item) return false;
  openSlot(item.kind, item.id);
  return true;
}

document.addEventListener('keydown', (e) => {
  if (shortcut(e)) e.preventDefault();
});

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible') return;
  postEvent('visible', true);
  syncOpenSlot();
});

// ==== Welcome and the first frame ====

const FIRST_RUN_LIMIT_MS = 4000;
const WELCOME_MARK = html`<svg class="mark" viewBox="0 0 512 512" aria-hidden="true"><path fill="currentColor" fill-rule="evenodd" d="${MARK_OUTLINE}"/></svg>`;

/**
 * Whether to welcome: only a device without a key that didn't arrive by a link. A slow key
 * store must not hold up the start, so no answer within 4000 ms means no.
 */
function askFirstRun() {
  if (readLocal('qb:welcomed') || routeNamed(location.hash, '#/')) return Promise.resolve(false);
  const question = hasIdentity().then((has) => !has, () => false);
  return Promise.race([question, delay(FIRST_RUN_LIMIT_MS).then(() => false)]);
}

/** The first-run sheet; shown at most once on a device. */
export async function welcome() {
  writeLocal('qb:welcomed', '1');
  const answer = await sheet(
    html`<div class="welcome">${WELCOME_MARK}<h3>Welcome to Quillbin</h3>
    <p class="muted">Do you already use Quillbin on another phone or computer? Link this one and your apps, and what's in them, come with you.</p></div>`,
    [{ label: 'Yes, link this device', value: 'link' }, { label: "I'm new here", value: 'new', solid: true }],
  );
  if (answer === 'link') claimCode();
}

/** Some web views show the first frame only once something changes; this makes them composite it. */
export function nudgePaint() {
  const root = document.documentElement;
  for (const ms of [0, 120, 400]) {
    setTimeout(() => requestAnimationFrame(() => {
      root.style.transform = 'translateZ(0)';
      requestAnimationFrame(() => { root.style.transform = ''; });
    }), ms);
  }
}

// ==== Updates: the desktop program's signed self-update ====

/** The native updater, when the desktop program has one with an update check. */
function nativeUpdater() {
  try {
    const updater = window.quillbinNative?.updater;
    return typeof updater?.check === 'function' ? updater : null;
  } catch { return null; }
}

/** Offers a newer signed version of the program; never over a running cartridge or a sheet. */
async function checkForUpdate() {
  const updater = nativeUpdater();
  if (!updater || state.slot || sheetOpen()) return;
  let update;
  try {
    update = await updater.check();
  } catch (err) {
    console.warn('update check', err?.message ?? err);
    return;
  }
  if (!update || update.version === state.updateOffered) return;
  // The check took a while: a cartridge opened or a sheet shown meanwhile waits for the next tick.
  if (state.slot || sheetOpen()) return;
  state.updateOffered = update.version;
  const yes = await sheet(html`<h3>Quillbin ${update.version} is ready</h3>
    <p class="muted">${update.body || 'Fixes and improvements.'}</p>
    <p class="small muted">It takes a few seconds and Quillbin restarts. Your cartridges and data stay as they are.</p>`,
  [{ label: 'Later', value: false }, { label: 'Update and restart', value: true, solid: true }]);
  if (yes !== true) return;
  toast('Downloading the update…');
  try {
    await update.downloadAndInstall();
    await window.quillbinNative.process.relaunch();
  } catch (err) {
    toast(`The update didn't install: ${err?.message ?? err}`);
  }
}

// ==== Start ====

const REFRESH_MS = 15000;
const UPDATE_FIRST_MS = 15000;
const UPDATE_EVERY_MS = 21600000;

async function start() {
  // Not tied to `online`: sync itself finds out when the service answers again, also while a
  // cartridge is open and nothing else asks.
  configureSync(() => !!state.me && state.me.role !== 'agent', {
    refused: tellRefused,
    activity: () => {
      const reached = serviceReached();
      if (reached !== null) state.online = reached;
      drawSyncState();
    },
  });
  const firstRun = askFirstRun();
  readCache();
  try {
    await loadBuiltins();
  } catch (err) {
    console.error('catalogue', err);
  }
  await render();
  nudgePaint();
  const welcomeDue = await firstRun;
  try {
    await getIdentity();
  } catch (err) {
    console.error('identity', err);
    state.online = false;
  }
  await restoreScheduled();
  await refresh();
  // Let into a room (or turned away): the shelf and Shared read the rooms again, and say "You're in".
  listenForHints(hinted, refresh);
  await route();
  if (welcomeDue) welcome();
  listenForLinks();
  if (nativeUpdater()) {
    setTimeout(checkForUpdate, UPDATE_FIRST_MS);
    setInterval(checkForUpdate, UPDATE_EVERY_MS);
  }
  setInterval(() => {
    if (!state.slot && document.visibilityState === 'visible') refresh();
  }, REFRESH_MS);
  window.addEventListener('focus', () => {
    if (!state.slot) refresh();
  });
}

/** Settles once the start sequence has run (tests and later features wait on it). */
export const started = start().catch((err) => console.error('start', err));
