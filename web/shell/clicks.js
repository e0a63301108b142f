// Clicks: one listener for every marked element of views, sheets and the Studio.
import { API_BASE } from '../config.js';
import { writeLocal } from './local_storage.js';
import { $ } from './markup.js';
import { toast } from './sheets.js';
import { openExternal } from './system.js';
import { render } from './views.js';
import { openSlot } from './slot.js';
import { devPlan, downloadMyData, eraseEverything, saveName, startOverRemoved, unblock } from './account.js';
import { claimCode, pairCode, removeDevice } from './linking.js';
import { joinRoom, snapshotCopy } from './rooms.js';
import { requestNotificationPermission, testNotification } from './notifications.js';

/** [attribute, carries a value, action], in the order in which an element's attributes are tried. */
const CLICKS = [
  ['data-open', true, (v) => {
    const at = v.indexOf(':');
    if (at > 0) openSlot(v.slice(0, at), v.slice(at + 1));
  }],
  ['data-copy', true, (v) => navigator.clipboard.writeText(v).then(() => toast('Copied.'), () => {})],
  ['data-ext', true, (v) => openExternal(API_BASE + v)],
  ['data-export', false, () => downloadMyData()],
  ['data-erase', false, () => eraseEverything()],
  ['data-start-over', false, () => startOverRemoved()],
  ['data-nudge-off', false, () => { writeLocal('qb:nudge-link-off', '1'); render(); }],
  ['data-pair', false, () => pairCode()],
  ['data-claim', false, () => claimCode()],
  ['data-remove', true, (v, el) => removeDevice(v, el.getAttribute('data-name'))],
  ['data-unblock', true, (v) => unblock(v)],
  ['data-join', false, () => joinRoom($('#join-code')?.value ?? '')],
  ['data-snapshot', true, (v) => snapshotCopy(v)],
  ['data-save-name', false, () => saveName()],
  ['data-perm', false, async () => { await requestNotificationPermission(); await render(); }],
  ['data-test-notify', false, () => testNotification()],
  ['data-dev-plan', true, (v) => devPlan(v)],
];
const CLICK_SELECTOR = CLICKS.map(([attr]) => `[${attr}]`).join(',');

/** Runs the action of the marked element that was clicked, if any. */
export function onClick(e) {
  const el = e.target instanceof Element ? e.target.closest(CLICK_SELECTOR) : null;
  if (!el) return;
  for (const [attr, carriesValue, action] of CLICKS) {
    if (!el.hasAttribute(attr)) continue;
    const value = el.getAttribute(attr);
    if (carriesValue && !value) continue;
    action(value, el);
    return;
  }
}
