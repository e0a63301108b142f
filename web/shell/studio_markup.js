// The Studio's markup: the conversation's messages, a ready draft's card, the empty state and
// the guide to making changes with one's own AI.
import { API_BASE } from '../config.js';
import { state } from './state.js';
import { esc, html, raw } from './markup.js';
import { coarsePointer, narrow, RUNNING } from './studio_state.js';

const IDEAS = [
  ['Add a dark theme', 'Easier on the eyes at night'],
  ['Make the buttons bigger', 'Easier to tap on a phone'],
  ['Add a weekly chart', 'See how the week went'],
  ['Remind me every evening', 'A notification at 20:00'],
];
const CLAUDE_CODE_URL = 'https://claude.com/product/claude-code';
const CODEX_URL = 'https://developers.openai.com/codex/cli';

/** The panel's icons, as markup text. */
export const ICON_PHONE = '<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><rect x="7" y="2" width="10" height="20" rx="2" fill="none" stroke="currentColor" stroke-width="2"/></svg>';
export const ICON_CLOCK = '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" stroke-width="2"/><path d="M12 7v5l3 2" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>';
export const ICON_CROSS = '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>';
export const ICON_UP = '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path d="M12 19V5M6 11l6-6 6 6" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/></svg>';
export const ICON_STOP = '<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><rect x="5" y="5" width="14" height="14" rx="2" fill="currentColor"/></svg>';

/** The conversation before its first request: a question and a few ideas to start from. */
export function emptyState(name, aiOn) {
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

/** The answer to one request, by its status. */
function answerHtml(edit) {
  const steps = stepsHtml(edit, RUNNING.includes(edit.status));
  switch (edit.status) {
    case 'queued': return html`<p class="st-running">Starting…</p>`;
    case 'waiting_for_agent':
      if (!(edit.log || []).length) return html`<p class="st-running">Waiting for your computer…</p>`;
      return html`<p class="st-running">Working on it…</p>${steps}`;
    case 'working': return html`<p class="st-running">Working on it…</p>${steps}`;
    case 'failed': return html`${steps}<p class="st-error">${edit.error || "That didn't work."}</p>
      <button type="button" class="st-btn" data-st="retry" data-prompt="${edit.prompt}">Try again</button>`;
    case 'stopped': return html`<p>Stopped. Nothing changed.</p>`;
    default: {
      const end = {
        draft_ready: draftCard(edit),
        kept: html`<p class="st-done">✓ Kept as version ${edit.draft_version}</p>`,
        discarded: html`<p class="st-done">Undone</p>`,
        replaced: html`<p class="st-done">Changed again below</p>`,
      }[edit.status];
      return html`${steps}<p>${edit.summary ? lines(edit.summary) : 'Done.'}</p>${end}`;
    }
  }
}

/** One request and its answer; a note stands alone. */
export function messageHtml(edit) {
  const orb = raw('<span class="orb" aria-hidden="true">✦</span>');
  if (edit.status === 'note') return html`<div class="st-msg"><div class="st-answer">${orb}<div class="st-note">${edit.note}</div></div></div>`;
  return html`<div class="st-msg"><p class="st-you">${lines(edit.prompt)}</p>
    <div class="st-answer">${orb}<div>${answerHtml(edit)}</div></div></div>`;
}

/** The card of a ready draft: what it is, and trying, undoing or keeping it. */
function draftCard(edit) {
  const v = edit.draft_version;
  const showing = state.slot?.version === v;
  return html`<div class="st-card"><div class="st-card-head"><b>Draft ${v}</b><span>${showing && !narrow() ? 'Showing it now' : 'Only you can see it'}</span></div>
    <div class="st-card-acts">${!showing || narrow() ? html`<button type="button" class="st-btn" data-st="try" data-v="${v}">${narrow() ? 'Try it' : 'Show it'}</button>` : ''}
    <button type="button" class="st-btn" data-st="discard" data-v="${v}">Undo</button>
    <button type="button" class="st-btn solid" data-st="keep" data-v="${v}">Keep</button></div></div>`;
}

/** The own-AI guide, while neither the service's AI nor an agent can make the change. */
export function ownAiGuide(name) {
  const local = API_BASE.includes('localhost');
  const command = (tool) => (local
    ? `${tool} mcp add quillbin -- node ~/Documents/GitHub/quillbin/mcp/index.mjs --api ${API_BASE}`
    : `${tool} mcp add quillbin -- npx -y quillbin-mcp`);
  const row = (label, tool) => html`<div class="st-cmd"><span>${label}</span><code>${command(tool)}</code>
    <button type="button" class="st-btn" data-copy="${command(tool)}">Copy</button></div>`;
  return html`<div class="st-guide"><span class="orb big" aria-hidden="true">✦</span><h3>Change ${name} with your own AI</h3>
    <p>Quillbin AI is coming soon. Until then, Claude Code or Codex (from ChatGPT) on your computer can change any of your cartridges, on your own plan. You set it up once.</p>
    <ol><li><b>Open Claude Code or Codex on your computer.</b><span class="st-muted">Get Claude Code at ${CLAUDE_CODE_URL} or Codex at ${CODEX_URL}.</span></li>
    <li><b>Add Quillbin to it.</b><span class="st-muted">Paste one of these in a terminal on that computer:</span>${row('Claude Code', 'claude')}${row('Codex', 'codex')}</li>
    <li><b>Link it to your Quillbin.</b><span class="st-muted">Tap below for a code, then tell your AI: “Link Quillbin with this code”. Approve here when the four words match.</span>
    <button type="button" class="st-btn" data-pair>Show a link code</button></li>
    <li><b>Ask for the change.</b><span class="st-muted">Come back here and type it, or tell your AI: “Change my ${name} cartridge: make the buttons bigger”. You'll try it as a draft before anyone else sees it.</span></li></ol>
    ${coarsePointer() ? html`<p class="st-muted">On a phone? Do steps 1 to 3 on your computer once. After that, ask for changes right here and your computer makes them.</p>` : ''}</div>`;
}
