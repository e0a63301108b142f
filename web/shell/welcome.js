// The first-run welcome, and making the first frame show.
import { hasIdentity } from '../api.js';
import { delay } from './delay.js';
import { readLocal, writeLocal } from './local_storage.js';
import { html, MARK_OUTLINE } from './markup.js';
import { sheet } from './sheets.js';
import { routeNamed } from './route_names.js';
import { claimCode } from './linking.js';

const FIRST_RUN_LIMIT_MS = 4000;
const WELCOME_MARK = html`<svg class="mark" viewBox="0 0 512 512" aria-hidden="true"><path fill="currentColor" fill-rule="evenodd" d="${MARK_OUTLINE}"/></svg>`;

/**
 * Whether to welcome: only a device without a key that didn't arrive by a link. A slow key
 * store must not hold up the start, so no answer within 4000 ms means no.
 */
export function askFirstRun() {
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
