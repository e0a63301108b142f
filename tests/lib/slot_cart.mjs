// Cloud cartridges for slot and bridge tests: a probe cartridge with the real SDK, uploaded by
// the page's own device (so it is on that person's shelf), and access to its running frame.
import fs from 'node:fs';
import path from 'node:path';
import { pageLoaded } from './frames.mjs';
import { ROOT } from './paths.mjs';
import { zipOf } from './packages.mjs';

const enc = new TextEncoder();

// The probe keeps every message its parent sends, can post raw messages, and turns an SDK
// promise into a plain record the test can read across the frame boundary.
const PROBE_PAGE = `<!doctype html><meta charset="utf-8"><title>Probe</title>
<script src="blank.js"></script>
<script>
window.got = [];
window.events = [];
addEventListener('message', (e) => { if (e.source === parent) got.push(e.data); });
blank.on('store', (d) => events.push(['store', d]));
blank.on('visible', (d) => events.push(['visible', d]));
window.raw = (msg) => parent.postMessage(msg, '*');
window.settle = (p) => p.then((result) => ({ result }), (err) => ({ code: err.code, message: err.message }));
window.probeReady = true;
</script>`;

/** The files of the probe cartridge: its page, the SDK's one source, manifest and icon. */
export function probeFiles(title = 'Probe') {
  return {
    'index.html': enc.encode(PROBE_PAGE.replace('<title>Probe</title>', `<title>${title}</title>`)),
    'blank.js': fs.readFileSync(path.join(ROOT, 'sdk/blank.js')),
    'cartridge.json': enc.encode(JSON.stringify({ name: title, entry: 'index.html', version: 1, permissions: [], icon: 'icon.svg' })),
    'icon.svg': enc.encode('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024"><rect width="1024" height="1024"/></svg>'),
  };
}

/**
 * Makes a cloud cartridge named `name` through the page's own signed api, uploads `files` as
 * its first version, and refreshes the shelf; answers its id.
 */
export async function uploadCart(page, name = 'Probe', files = probeFiles(name)) {
  const bytes = Array.from(zipOf(files));
  return page.evaluate(async ([n, b]) => {
    const { api } = await import('./api.js');
    const made = await api('POST', '/v1/cartridges', { name: n });
    await api('POST', `/v1/cartridges/${made.id}/versions`, new Uint8Array(b));
    await (await import('./app.js')).refresh();
    return made.id;
  }, [name, bytes]);
}

/** The frame of the cartridge now in the slot, once its page is loaded (the probe: once it runs). */
export async function slotFrame(page, ready = 'window.probeReady === true') {
  const handle = await page.waitForSelector('#slot iframe');
  const frame = await handle.contentFrame();
  await pageLoaded(frame);
  await frame.waitForFunction(ready);
  return frame;
}

/** Calls an SDK member in the probe, `expr` being an expression over `blank` giving a promise. */
export function sdk(frame, expr) {
  return frame.evaluate(`settle(Promise.resolve().then(() => ${expr}))`);
}

/** The replies the probe got for the request id `id` (raw requests of the test). */
export function repliesTo(frame, id) {
  return frame.evaluate((rid) => got.filter((m) => m && m.id === rid), id);
}
