// The Studio: asking for a change beside the running cartridge, following it, and trying,
// keeping or undoing its draft; the published versions and going back to one.
import { api, ApiError } from '../api.js';
import * as native from '../native.js';
import { state } from './state.js';
import { $, fmtDate, html, raw } from './markup.js';
import { sheet, toast } from './sheets.js';
import { hasLive } from './person.js';
import { loadCloud, loadMe } from './loading.js';
import { openSlot } from './slot.js';
import { ensureCloud } from './own_copy.js';
import { allowanceText, closeStudio, coarsePointer, hasAgent, lastEdit, narrow, RUNNING, settleBrain, studio, studioBusy, studioEl } from './studio_state.js';
import { emptyState, ICON_CLOCK, ICON_CROSS, ICON_PHONE, ICON_STOP, ICON_UP, messageHtml, ownAiGuide } from './studio_markup.js';

const POLL_MS = 1000;
const POLL_RETRY_MS = 3000;
const MIN_PROMPT = 3;

/** The Edit button: closes the chat, returns from the app view to it, or opens the Studio. */
export function toggleStudio() {
  if (!studio.open) { openStudio(); return; }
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
  Object.assign(studio, { open: true, thread: [], ai: null, loaded: false, built: false });
  const el = studioEl();
  el.hidden = false;
  el.replaceChildren();
  setStudioView('chat');
  renderStudio(true);
  await loadStudio();
  if (!narrow()) $('#studio-prompt')?.focus();
}

/** "preview" shows the app (on phones the chat hides), "chat" the conversation. */
export function setStudioView(view) {
  $('#slot').classList.toggle('previewing', view === 'preview');
  if (view === 'chat' && studio.open && studio.built) renderStudio(true);
  renderFloat();
}

/** A change of layout between phone and wide: the open Studio is drawn for the new one. */
export function onLayoutChange() {
  if (!studio.open) return;
  if (!narrow()) setStudioView('chat');
  renderStudio();
}

/** Fetches the conversation of the slot's cartridge and follows or shows its latest answer. */
export async function loadStudio() {
  const slot = state.slot;
  if (!slot?.cloudId) return;
  try {
    const r = await api('GET', `/v1/cartridges/${encodeURIComponent(slot.cloudId)}/edits`);
    if (state.slot !== slot || !studio.open) return;
    studio.thread = Array.isArray(r.edits) ? r.edits : [];
    studio.ai = r.ai || null;
  } catch (err) {
    if (state.slot !== slot || !studio.open) return;
    studio.thread = [];
    if (!(err instanceof ApiError && err.status === 0)) console.warn('studio', err?.message ?? err);
  }
  studio.loaded = true;
  renderStudio(true);
  const last = lastEdit();
  if (RUNNING.includes(last?.status)) pollEdit(slot.cloudId, last.id);
  else if (last?.status === 'draft_ready' && slot.version !== last.draft_version && !narrow()) tryDraft(last, true);
}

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
  el.addEventListener('click', studioClick);
  studio.built = true;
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
  if (!studio.open || !slot || !el) return;
  if (!studio.built) buildStudio(el);
  const last = lastEdit();
  const running = RUNNING.includes(last?.status);
  const draft = last?.status === 'draft_ready';
  const { aiOn, agent, needsSetup } = settleBrain();

  $('.st-sub', el).textContent = slot.name + (slot.version ? ` · trying draft ${slot.version}` : '');
  $('.st-pill', el).hidden = !narrow();

  const scroll = $('.st-scroll', el);
  const nearBottom = scroll.scrollHeight - scroll.scrollTop - scroll.clientHeight <= 40;
  const unfolded = new Set([...scroll.querySelectorAll('details[open][data-edit]')].map((d) => d.dataset.edit));
  const messages = studio.thread.map(messageHtml);
  let body = '';
  if (!studio.loaded) body = '';
  else if (needsSetup) body = html`${messages}${ownAiGuide(slot.name)}`;
  else if (studio.thread.length) body = html`${messages}`;
  else body = emptyState(slot.name, aiOn);
  scroll.innerHTML = body;
  for (const d of scroll.querySelectorAll('details[data-edit]')) if (unfolded.has(d.dataset.edit)) d.open = true;
  if (studio.loaded && needsSetup && !studio.thread.length) scroll.scrollTop = 0;
  else if (toBottom || nearBottom) scroll.scrollTop = scroll.scrollHeight;

  const prompt = $('#studio-prompt', el);
  prompt.placeholder = draft ? 'Ask for another change to this draft…' : running ? 'Working on it…' : 'Ask for a change…';
  $('.st-composer', el).hidden = needsSetup;
  $('.st-left', el).innerHTML = agent && aiOn
    ? html`<button type="button" class="st-chooser" data-st="brain" title="Who makes the change">${studio.brain === 'agent' ? 'My computer' : 'Quillbin AI'} ▾</button>` : '';
  $('.st-right', el).innerHTML = running
    ? html`<button type="button" class="st-stop" data-st="stop" title="Stop" aria-label="Stop">${raw(ICON_STOP)}</button>`
    : html`<button type="submit" class="st-send" title="Send" aria-label="Send">${raw(ICON_UP)}</button>`;
  $('.st-foot', el).textContent = (aiOn ? allowanceText() : 'Your own AI on your computer makes the change')
    + ' · Changes stay a draft until you keep them.';
  paintSend();
  renderFloat();
}

/** Asks the service for a change to the slot's cartridge, and follows it. */
export async function sendEdit(prompt) {
  const slot = state.slot;
  if (!slot?.cloudId) return;
  const last = lastEdit();
  const body = { prompt, brain: studio.brain };
  if (last?.status === 'draft_ready') body.on_draft = last.draft_version;
  studio.thread = studio.thread.filter((e) => e.status !== 'note');
  const record = { id: 'pending', prompt, status: 'queued', log: [] };
  studio.thread.push(record);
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
      studio.brain = 'agent';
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
  clearTimeout(studio.timer);
  const stillHere = () => studio.open && state.slot?.cloudId === cartId;
  if (!stillHere()) return;
  let edit;
  try {
    edit = await api('GET', `/v1/cartridges/${encodeURIComponent(cartId)}/edits/${encodeURIComponent(editId)}`);
  } catch {
    if (stillHere()) studio.timer = setTimeout(() => pollEdit(cartId, editId), POLL_RETRY_MS);
    return;
  }
  if (!stillHere()) return;
  const at = studio.thread.findIndex((e) => e.id === edit.id);
  const before = at >= 0 ? studio.thread[at].status : undefined;
  if (at >= 0) studio.thread[at] = edit; else studio.thread.push(edit);
  if (edit.status === 'draft_ready' && before !== 'draft_ready') {
    for (const e of studio.thread) if (e !== edit && e.status === 'draft_ready') e.status = 'replaced';
    studio.ai = null;
    loadMe().then(() => renderStudio());
    native.haptic('light');
    tryDraft(edit, true);
  }
  renderStudio(true);
  if (RUNNING.includes(edit.status)) studio.timer = setTimeout(() => pollEdit(cartId, editId), POLL_MS);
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
  clearTimeout(studio.timer);
  renderStudio(true);
}

/** The panel's and the floating bar's buttons. */
function studioClick(e) {
  const el = e.target instanceof Element ? e.target.closest('[data-st]') : null;
  if (!el) return;
  const act = el.dataset.st;
  const v = Number(el.dataset.v);
  if (act === 'close') closeStudio();
  else if (act === 'preview') setStudioView('preview');
  else if (act === 'chat') setStudioView('chat');
  else if (act === 'idea' || act === 'retry') { if (!studioBusy()) sendEdit(el.dataset.prompt); }
  else if (act === 'brain') { studio.brain = studio.brain === 'ai' ? 'agent' : 'ai'; renderStudio(); }
  else if (act === 'stop') stopEdit();
  else if (act === 'try') { const edit = studio.thread.find((x) => x.draft_version === v); if (edit) tryDraft(edit); }
  else if (act === 'keep' || act === 'discard') settleDraft(act, v);
  else if (act === 'history') historySheet();
}

/** The bar over the app on phones: back to the chat, and the draft shown's Undo and Keep. */
export function renderFloat() {
  $('#studio-float')?.remove();
  if (!studio.open || !narrow() || !$('#slot').classList.contains('previewing')) return;
  const last = lastEdit();
  const v = last?.status === 'draft_ready' && state.slot?.version === last.draft_version ? last.draft_version : null;
  const bar = document.createElement('div');
  bar.id = 'studio-float';
  bar.innerHTML = html`<button type="button" data-st="chat">✦ Chat</button>${v ? html`<button type="button" data-st="discard" data-v="${v}">Undo</button>
    <button type="button" class="solid" data-st="keep" data-v="${v}">Keep</button>` : ''}`;
  bar.addEventListener('click', studioClick);
  $('#slot .slot-body').append(bar);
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
    history = await api('GET', `/v1/cartridges/${encodeURIComponent(slot.cloudId)}/history`);
  } catch (err) {
    toast(err.message);
    return;
  }
  const versions = (history.versions || []).filter((v) => !v.draft);
  const rows = versions.map((v) => {
    const current = v.version === history.current;
    return html`<li><button type="button" class="row" data-i-version="${v.version}" ${current ? raw('disabled') : ''}><span class="t">
      <span class="n">Version ${v.version}${current ? ' · the one everyone has' : ''}</span>
      <span class="m">${v.summary || 'Published'} · ${fmtDate(v.created_at)}</span></span></button></li>`;
  });
  let picked = null;
  await sheet(html`<h3>Versions of ${slot.name}</h3><ul class="list">${rows}</ul>
    <p class="muted">Pick one to go back to it. Nothing is lost: newer versions stay in this list.</p>`,
  [{ label: 'Close', value: null }], (el) => {
    for (const row of el.querySelectorAll('[data-i-version]')) {
      row.addEventListener('click', () => { picked = Number(row.dataset.iVersion); $('[data-i]', el)?.click(); });
    }
  });
  if (!picked || state.slot !== slot) return;
  const sure = await sheet(html`<h3>Go back to version ${picked}?</h3>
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
  toast(`Back to version ${picked}.`);
}
