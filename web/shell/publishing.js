// Features that aren't open yet: counting interest in them, and the wait-list for publishing a
// cartridge as an app of its own.
import { api } from '../api.js';
import { $, html, raw } from './markup.js';
import { sheet, toast } from './sheets.js';
import { ensureCloud } from './own_copy.js';

/** The places to publish, in the order shown and sent: [key, name, line]. */
export const TARGETS = [
  ['ios', 'App Store', 'iPhone and iPad'],
  ['android', 'Google Play', 'Android phones and tablets'],
  ['macos', 'Mac', 'signed download'],
  ['windows', 'Windows', 'signed installer'],
  ['linux', 'Linux', 'AppImage'],
];

/** Counts interest in something not open yet; nothing waits for it and nothing is said when it fails. */
export function signal(kind, detail) {
  api('POST', '/v1/signals', { kind, detail }).catch(() => {});
}

/** Offers publishing the slot's cartridge as an app of its own and puts it on the wait-list. */
export async function publishSheet(s) {
  signal('soon', 'publish');
  const choice = await sheet(html`<h3>Publish ${s.name} as its own app <span class="soonpill">Coming soon</span></h3>
    <p class="muted">Your cartridge, with its own name and icon, installed like any other app. We'll build it, make the store listing and screenshots, handle review, and ship updates when you change it. It isn't open yet: pick where you'd like it and we'll tell you when it opens.</p>
    <div class="choices">${TARGETS.map(([key, name, line]) => html`<label class="choice">
    <input type="checkbox" data-target="${key}"${(key === 'ios' || key === 'android') && raw(' checked')}>
    <span><b>${name}</b> <span class="muted">${line}</span></span></label>`)}</div>
    <div class="field"><input id="publish-contact" type="text" placeholder="Email or phone, so we can reach you (optional)" autocomplete="email"></div>
    <p class="small muted">Planned prices: Mac, Windows and Linux downloads EUR 29 once; App Store and Google Play EUR 149 to set up and EUR 14.99 a month, under your own Apple and Google developer accounts (the stores require it). Nothing is charged now.</p>
    <p class="small muted">Tip: ask your AI to “get ${s.name} ready for the stores”: it prepares the icon, screenshots and listing.</p>`,
  [{ label: 'Not now', value: null }, { label: 'Tell me when it opens', solid: true, value: (el) => ({
    targets: TARGETS.map(([key]) => key).filter((key) => $(`[data-target="${key}"]`, el)?.checked),
    contact: ($('#publish-contact', el)?.value ?? '').trim(),
  }) }]);
  if (!choice) return;
  if (!choice.targets.length) {
    toast('Pick at least one place to publish.');
    return;
  }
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
