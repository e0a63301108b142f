// The shell page: one state record, views drawn whole from it, sheets and toasts, the slot that
// runs a cartridge, routes and the start sequence. Each of those is a module of its own under
// shell/, none of which imports this one; this module registers the page's listeners, runs the
// start sequence, and offers the parts' functions to whoever imports the page.
import { getIdentity } from './api.js';
import { configureSync, listenForHints, serviceReached } from './sync.js';
import { state } from './shell/state.js';
import { $ } from './shell/markup.js';
import { onClick } from './shell/clicks.js';
import { readCache, loadBuiltins } from './shell/loading.js';
import { refresh, whenRefreshed } from './shell/refresh.js';
import { render } from './shell/views.js';
import { ejectSlot } from './shell/slot.js';
import { postEvent } from './shell/slot_frame.js';
import { moreMenu } from './shell/menu.js';
import { shareSlot } from './shell/sharing.js';
import { onFrameMessage } from './shell/bridge.js';
import { hinted, drawSyncState, syncOpenSlot, tellRefused } from './shell/slot_sync.js';
import { restoreScheduled } from './shell/notifications.js';
import { checkPendingLinks } from './shell/linking.js';
import { NARROW, studio } from './shell/studio_state.js';
import { onLayoutChange, renderStudio, toggleStudio } from './shell/studio.js';
import { route, listenForLinks } from './shell/routes.js';
import { shortcut } from './shell/keyboard.js';
import { askFirstRun, nudgePaint, welcome } from './shell/welcome.js';
import { checkForUpdate, nativeUpdater } from './shell/updates.js';

export { state } from './shell/state.js';
export { $, esc, fmtBytes, fmtDate, glyph, html, raw } from './shell/markup.js';
export { closeSheet, sheet, sheetOpen, toast } from './shell/sheets.js';
export { hasLive, planName } from './shell/person.js';
export { loadBuiltins, loadCloud, loadMe } from './shell/loading.js';
export { refresh } from './shell/refresh.js';
export { render } from './shell/views.js';
export { leavingSoon, linkNudge, shelfItems, viewShelf } from './shell/shelf_view.js';
export { viewMake } from './shell/make_view.js';
export { viewShared } from './shell/shared_view.js';
export { viewMe } from './shell/me_view.js';
export { openExternal } from './shell/system.js';
export { ejectSlot, isOwner, openSlot } from './shell/slot.js';
export { paintChrome, postEvent } from './shell/slot_frame.js';
export { connectRoom, onRoomEvent, roomStateLabel } from './shell/room_conns.js';
export { moreMenu } from './shell/menu.js';
export { cartPermission } from './shell/bridge.js';
export { syncOpenSlot } from './shell/slot_sync.js';
export { joinRoom, makeRoom, peopleSheet, snapshotCopy } from './shell/rooms.js';
export { addShared, roomInvite, shareSlot } from './shell/sharing.js';
export { ensureCloud } from './shell/own_copy.js';
export { publishSheet, signal, TARGETS } from './shell/publishing.js';
export { reportSheet } from './shell/report.js';
export { exportFileName } from './shell/account.js';
export { approveSheet, checkPendingLinks, claimCode, deviceName, linkSecretFrom, pairCode, scanLinkCode } from './shell/linking.js';
export { allowanceText, closeStudio, RUNNING, studio, studioBusy } from './shell/studio_state.js';
export { historySheet, loadStudio, openStudio, pollEdit, renderFloat, renderStudio, sendEdit, setStudioView, tryDraft } from './shell/studio.js';
export { listenForLinks, openLink, route } from './shell/routes.js';
export { nudgePaint, welcome } from './shell/welcome.js';

// ==== Module evaluation: the page's listeners, in this order ====

document.addEventListener('click', onClick);

$('#slot .eject').addEventListener('click', () => ejectSlot(true));
$('#slot .edit-btn').addEventListener('click', () => toggleStudio());
$('#slot .share-btn').addEventListener('click', () => shareSlot());
$('#slot .more-btn').addEventListener('click', () => moreMenu());

window.addEventListener('message', onFrameMessage);

setInterval(syncOpenSlot, 5000);

NARROW.addEventListener('change', onLayoutChange);

window.addEventListener('popstate', () => route());
window.addEventListener('hashchange', () => route());

document.addEventListener('keydown', (e) => {
  if (shortcut(e)) e.preventDefault();
});

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible') return;
  postEvent('visible', true);
  syncOpenSlot();
});

whenRefreshed(() => {
  // A newly linked agent or a changed allowance shows in an open Studio at once.
  if (studio.open) renderStudio();
  checkPendingLinks();
});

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
  listenForHints(hinted);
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
