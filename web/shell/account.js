// The person's account from the Me tab: their name, blocks, the development plan switch, the
// export of their data, its erasure, and starting this device over.
import { api, forgetIdentity } from '../api.js';
import { state } from './state.js';
import { $, html } from './markup.js';
import { sheet, toast } from './sheets.js';
import { saveDownload } from './system.js';
import { loadMe } from './loading.js';
import { refresh } from './refresh.js';

/** Unblocks a person, from the Me tab's list of blocks. */
export async function unblock(personId) {
  try {
    await api('DELETE', `/v1/blocks/${encodeURIComponent(personId)}`);
    await refresh();
    toast('Unblocked.');
  } catch (err) {
    toast(err.message);
  }
}

/** Saves the name the person goes by in live rooms. */
export async function saveName() {
  try {
    await api('POST', '/v1/me', { display_name: $('#display-name')?.value ?? '' });
    await loadMe();
    toast('Saved.');
  } catch (err) {
    toast(err.message);
  }
}

/** Development services only: turns the Live plan on ("live") or ends it ("ended"). */
export async function devPlan(value) {
  try {
    await api('POST', '/dev/plan', value === 'ended' ? { plan: 'live', status: 'ended' } : { plan: 'live' });
    await refresh();
    toast('Plan changed.');
  } catch (err) {
    toast(err.message);
  }
}

/** The export file's name for a moment (a Date or its text): the day in UTC, whatever the local day. */
export function exportFileName(now = new Date()) {
  return `quillbin-data-${new Date(now).toISOString().slice(0, 10)}.json`;
}

/** Everything the service keeps about the person, as a file: shared where the system offers it, else downloaded. */
export async function downloadMyData() {
  let data;
  try {
    data = await api('GET', '/v1/me/export');
  } catch (err) {
    toast(err.message);
    return;
  }
  const name = exportFileName();
  const file = new File([JSON.stringify(data, null, 2)], name, { type: 'application/json' });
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
export async function eraseEverything() {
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
export async function startOverRemoved() {
  const answer = await sheet(html`<h3>Start over on this device?</h3>
    <p class="muted">This device gets a new key and starts empty, as a new Quillbin. What it kept here, cartridges' data included, is deleted from it. You can then link it to your other devices again.</p>`,
  [{ label: 'Cancel', value: null }, { label: 'Start over', value: 'go', solid: true }]);
  if (answer === 'go') await startOver('Started over.');
}
