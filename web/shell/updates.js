// Updates: the desktop program's signed self-update, offered in a sheet.
import { state } from './state.js';
import { html } from './markup.js';
import { sheet, sheetOpen, toast } from './sheets.js';

/** The native updater, when the desktop program has one with an update check. */
export function nativeUpdater() {
  try {
    const updater = window.quillbinNative?.updater;
    return typeof updater?.check === 'function' ? updater : null;
  } catch { return null; }
}

/** Offers a newer signed version of the program; never over a running cartridge or a sheet. */
export async function checkForUpdate() {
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
