// Two devices of one person for journeys and benchmarks: each is its own Chromium context (its own
// key) showing the shell that the real service serves. They are linked through the service with
// each page's own signed calls, the same requests the linking screens make.
import { pageLoaded } from './frames.mjs';
import { openShell, call } from './shell.mjs';

/** The shell at {url}/app/index.html?api={url}, past the first-run welcome; `storage` is seeded first. */
export function openDevice(browser, service, storage = {}) {
  return openShell(browser, `${service.url}/app`, { api: service.url, storage: { 'qb:welcomed': '1', ...storage } });
}

/** A signed call made by the page's own key; resolves to the answer, rejects with the service's message. */
export function pageApi(page, method, path, body) {
  return page.evaluate(async ([m, p, b]) => {
    const { api } = await import('./api.js');
    return api(m, p, b ?? undefined);
  }, [method, path, body ?? null]);
}

/**
 * `b` joins the person of `a`: a makes a link, b claims its code, a approves. Both then reload
 * their own record and shelf.
 */
export async function linkDevices(a, b, deviceName = 'Second browser') {
  const link = await pageApi(a.page, 'POST', '/v1/links');
  const claim = await pageApi(b.page, 'POST', '/v1/links/claim', { code: link.code, device_name: deviceName });
  await pageApi(a.page, 'POST', `/v1/links/${claim.id}/approve`);
  for (const d of [a, b]) await call(d.page, 'refresh');
  return { link, claim };
}

/** The person's id as the service tells this device. */
export async function personOf(page) {
  return (await pageApi(page, 'GET', '/v1/me')).person.id;
}

/**
 * Opens a cartridge in the slot as the shelf does and answers its frame once `ready` (an
 * expression evaluated in the frame) holds.
 */
export async function openInSlot(page, kind, id, ready = 'true') {
  await call(page, 'openSlot', kind, id);
  const handle = await page.waitForSelector('#slot iframe', { timeout: 15000 });
  const frame = await handle.contentFrame();
  await pageLoaded(frame, { timeout: 15000 });
  await frame.waitForFunction(ready, null, { timeout: 15000 });
  return frame;
}

/** Notes in the slot, once it has read its list. */
export async function openNotes(page) {
  const frame = await openInSlot(page, 'builtin', 'notes', 'window.blank && document.readyState === "complete"');
  await frame.evaluate(() => blank.ready.then(() => blank.store.get('notes')));
  return frame;
}
