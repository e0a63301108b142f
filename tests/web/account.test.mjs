// The Me tab's account controls against the real service: the data export, "Delete everything"
// with its typed confirmation (checked in the service's database afterwards), removing a device,
// and what the removed device then offers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { call } from '../lib/shell.mjs';
import { linkDevices, openDevice, pageApi, personOf } from '../lib/linked_pair.mjs';
import { inApp, press, waitSheet, waitToast } from '../lib/devices.mjs';
import { uploadCart } from '../lib/slot_cart.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';
import { waitUntil } from '../lib/wait.mjs';

const web = serviceSuite();

/** Rows of a query on the service's own database file, read beside the running service. */
function inDatabase(sql) {
  const file = path.join(web.server.data, 'quillbin.sqlite3');
  return execFileSync('sqlite3', ['-readonly', '-json', file, sql], { encoding: 'utf8' }).trim();
}

const deviceKey = (page) => page.evaluate(() => import('./api.js').then(async (m) => (await m.getIdentity()).key));

async function openMe(device) {
  await device.page.evaluate(() => { location.hash = '#/me'; });
  await device.page.locator('[data-export]').waitFor();
}

test('"Download my data" saves the whole export under the UTC day', async () => {
  const a = await openDevice(web.browser, web);
  try {
    const cart = await uploadCart(a.page, 'Exported');
    await pageApi(a.page, 'POST', `/v1/store/${cart}`, { changes: [{ key: 'k', value: { n: 1 } }] });
    await openMe(a);
    const [download] = await Promise.all([a.page.waitForEvent('download'), a.page.locator('[data-export]').click()]);
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(download.suggestedFilename(), `quillbin-data-${today}.json`);
    const text = fs.readFileSync(await download.path(), 'utf8');
    assert.match(text, /^\{\n {2}"/, 'indented by two spaces');
    const data = JSON.parse(text);
    assert.equal(data.person.id, await personOf(a.page));
    assert.deepEqual(data.cartridges.map((c) => [c.id, c.versions.map((v) => v.files)]),
      [[cart, [['blank.js', 'cartridge.json', 'icon.svg', 'index.html']]]]);
    assert.deepEqual(data.store[cart], { k: { n: 1 } });
    for (const list of ['devices', 'rooms', 'blocks', 'reports', 'publish_waitlist']) assert.ok(Array.isArray(data[list]), list);
    await waitToast(a.page, 'Saved your data.');
    // The file's day is UTC's: just before midnight in New York it is already the next day.
    assert.equal(await call(a.page, 'exportFileName', '2026-03-01T23:30:00-05:00'), 'quillbin-data-2026-03-02.json');
  } finally { await a.context.close(); }
});

test('"Delete everything" wants DELETE in capitals, then leaves nothing of the person and starts over', async () => {
  const a = await openDevice(web.browser, web, { 'qb:api': web.url, 'qb:store:builtin:notes:notes': '[]' });
  try {
    const person = await personOf(a.page);
    const key = await deviceKey(a.page);
    const cart = await uploadCart(a.page, 'Doomed');
    await openMe(a);

    await a.page.locator('[data-erase]').click();
    await waitSheet(a.page, 'Delete everything?');
    await a.page.locator('#erase-confirm').fill('delete');
    await press(a.page, 'Delete everything');
    await waitToast(a.page, 'Not deleted: type DELETE to confirm.');
    assert.equal(inDatabase(`SELECT id FROM persons WHERE id = '${person}'`), `[{"id":"${person}"}]`);

    await a.page.locator('[data-erase]').click();
    await waitSheet(a.page, 'Delete everything?');
    await a.page.locator('#erase-confirm').fill(' DELETE ');
    await press(a.page, 'Delete everything');
    // The page loads anew as a new device: a new key, and the first-run welcome.
    await waitSheet(a.page, 'Welcome to Quillbin', 30000);
    assert.notEqual(await deviceKey(a.page), key);
    assert.equal(await a.page.evaluate(() => localStorage.getItem('qb:store:builtin:notes:notes')), null);
    for (const sql of [
      `SELECT id FROM persons WHERE id = '${person}'`,
      `SELECT key FROM devices WHERE key = '${key}' OR person_id = '${person}'`,
      `SELECT id FROM cartridges WHERE id = '${cart}' OR person_id = '${person}'`,
      `SELECT key FROM store_items WHERE person_id = '${person}'`,
    ]) assert.equal(inDatabase(sql), '', sql);
  } finally { await a.context.close(); }
});

test('a removed device is told so on the Me tab and can start over', async () => {
  const a = await openDevice(web.browser, web);
  const b = await openDevice(web.browser, web, { 'qb:api': web.url });
  try {
    await linkDevices(a, b, 'Old laptop');
    const keyB = await deviceKey(b.page);
    await openMe(a);
    const removal = a.page.waitForRequest((r) => r.method() === 'DELETE' && r.url().includes('/v1/devices/'));
    await a.page.locator(`[data-remove="${keyB}"]`).click();
    await waitSheet(a.page, 'Remove Old laptop?');
    await press(a.page, 'Remove');
    assert.equal(new URL((await removal).url()).pathname, `/v1/devices/${keyB.replace(':', '%3A')}`);
    await waitToast(a.page, 'Removed.');

    await call(b.page, 'refresh');
    await openMe(b);
    await b.page.locator('[data-start-over]').waitFor();
    assert.match(await b.page.locator('#view').innerText(), /This device was removed from your Quillbin\./);
    assert.equal(await inApp(b.page, (app) => app.state.removed), true);

    await b.page.locator('[data-start-over]').click();
    await waitSheet(b.page, 'Start over on this device?');
    await press(b.page, 'Start over');
    await waitSheet(b.page, 'Welcome to Quillbin', 30000);
    assert.notEqual(await deviceKey(b.page), keyB);
    await waitUntil(() => inApp(b.page, (app) => app.state.online && !app.state.removed), 'the new device online');
  } finally { await a.context.close(); await b.context.close(); }
});
