// A device that runs only the shell's sync module (and its signing key) in a Chromium page at the
// real service's origin: enough to drive personal sync from a test without the whole shell.
// Each device is its own browser context, so its own key and, until linked, its own person.
import { servePages } from './fixture_pages.mjs';

const PAGE = `<!doctype html><meta charset="utf-8"><title>sync device</title><script type="module">
  import * as sync from './sync.js';
  import { api } from './api.js';
  window.sync = sync;
  window.api = api;
  window.gate = true;
  window.refusals = [];
  sync.configureSync(() => window.gate, { refused: (ck, keys, reason) => window.refusals.push({ ck, keys, reason }) });
  // A cartridge's write through the bridge: the value, then the change; true when amended.
  window.write = (ck, key, value) => { localStorage.setItem(sync.storeKey(ck, key), JSON.stringify(value)); return sync.changed(ck, key); };
  window.erase = (ck, key) => { localStorage.removeItem(sync.storeKey(ck, key)); sync.changed(ck, key); };
  // A cartridge's read through the bridge.
  window.read = (ck, key) => { sync.noteRead(ck, key); return JSON.parse(localStorage.getItem(sync.storeKey(ck, key))); };
  window.dirty = (ck) => JSON.parse(localStorage.getItem('qb:dirty:' + ck) || '[]');
  window.loaded = true;
</script>`;

/** Opens a fresh device on the service at `url` with the browser `browser`. */
export async function syncDevice(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await servePages(page, url, { '/app/__sync_device.html': PAGE });
  await page.goto(`${url}/app/__sync_device.html?api=${encodeURIComponent(url)}`);
  await page.waitForFunction(() => window.loaded);
  const run = (fn, arg) => page.evaluate(fn, arg);
  return { page, context, run, close: () => context.close() };
}

/** `joiner` joins the person of `member`: a code from the member, claimed and approved. */
export async function linkSyncDevices(member, joiner) {
  const link = await member.run(() => api('POST', '/v1/links'));
  const claim = await joiner.run((code) => api('POST', '/v1/links/claim', { code, device_name: 'Test device' }), link.code);
  await member.run((id) => api('POST', `/v1/links/${id}/approve`), claim.id);
}

/**
 * Syncs `ck` on every device in turn until a whole round leaves nothing dirty and changes
 * nothing anywhere; fails after `rounds` rounds.
 */
export async function settle(devices, ck, rounds = 8) {
  for (let i = 0; i < rounds; i++) {
    let busy = false;
    for (const d of devices) {
      // What a device sent, what it fetched and what it still holds all need another round.
      const r = await d.run(async (ck) => ({ sent: dirty(ck), got: await sync.sync(ck), dirty: dirty(ck) }), ck);
      if (r.sent.length || r.got.length || r.dirty.length) busy = true;
    }
    if (!busy) return;
  }
  throw new Error(`the devices did not settle on ${ck} in ${rounds} rounds`);
}
