// Journeys across a person's devices: two Chromium contexts against one real service, linked
// with a typed code, then kept in step by personal sync. Skipped until the service is built.
//
// Writes go in through the page's own sync module (the value in local storage, then `changed`),
// which is exactly what the cartridge bridge does for a cartridge's `store.set`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launchBrowser } from '../lib/browser.mjs';
import { SERVER_BIN } from '../lib/paths.mjs';
import { startServer } from '../lib/server.mjs';
import { inApp, openDevice, press, showCode, typeCode, waitSheet, waitToast } from '../lib/devices.mjs';

const skip = fs.existsSync(SERVER_BIN) ? false : `the service is not built (${SERVER_BIN} is missing)`;
const NOTES = 'builtin:notes';
let chromium, service;
before(async () => {
  if (skip) return;
  chromium = await launchBrowser();
  service = await startServer();
});
after(async () => { await chromium?.close(); await service?.stop(); });

const device = (options) => openDevice(chromium.browser, service, options);

/** `b` claims a code that `a` shows and `a` approves; resolves once `b` knows it is linked. */
async function link(a, b) {
  const code = await showCode(a.page);
  await inApp(b.page, (app) => { app.claimCode(); });
  await typeCode(b.page, code);
  await waitSheet(a.page, 'Add “Linux PC (web)” to your Quillbin?');
  await press(a.page, 'Approve');
  await waitToast(b.page, 'Linked. Welcome back.');
}

/** A cartridge's write on `page`: the value under its store key, then the change for sync. */
function write(page, ck, key, value, { send = true } = {}) {
  return inApp(page, async (app, m, [ck, key, value, send]) => {
    const sync = await import('./sync.js');
    localStorage.setItem(sync.storeKey(ck, key), JSON.stringify(value));
    if (send) sync.changed(ck, key);
    else localStorage.setItem(`qb:dirty:${ck}`, JSON.stringify([key])); // changed, not yet sent
  }, [ck, key, value, send]);
}

const read = (page, ck, key) => page.evaluate(([ck, key]) => JSON.parse(localStorage.getItem(`qb:store:${ck}:${key}`)), [ck, key]);
const syncNow = (page, ck) => inApp(page, async (app, m, ck) => (await import('./sync.js')).sync(ck), ck);
const sent = (page, ck) => page.waitForFunction((ck) => localStorage.getItem(`qb:dirty:${ck}`) === null, ck, { timeout: 15000 });

const note = (id, text) => ({ id, text, at: '2025-05-01T10:00:00.000Z' });

test('a note written on one device reaches the other while Notes is open there', { skip }, async () => {
  const a = await device();
  const b = await device();
  try {
    await link(a, b);
    const isNotes = (f) => f.url().includes('/cartridges/notes/index.html');
    const loaded = b.page.waitForEvent('framenavigated', { predicate: isNotes, timeout: 15000 });
    await inApp(b.page, (app) => app.openSlot('builtin', 'notes'));
    const frame = await loaded;
    await frame.waitForLoadState();
    await frame.evaluate(() => {
      window.heard = [];
      window.addEventListener('message', (e) => { if (e.data?.event === 'store') window.heard.push(e.data.data); });
    });

    const notes = [note('n1', 'Milk, eggs, bread')];
    await write(a.page, NOTES, 'notes', notes);
    await sent(a.page, NOTES);
    // The open cartridge's sync runs every 5 s: the value lands and Notes is told which key changed.
    await frame.waitForFunction(() => window.heard.length > 0, null, { timeout: 15000 });
    assert.deepEqual(await frame.evaluate(() => window.heard), [{ keys: ['notes'] }]);
    assert.deepEqual(await read(b.page, NOTES, 'notes'), notes);
  } finally { await a.context.close(); await b.context.close(); }
});

test('a device that used Notes alone, then links, ends with the person\'s notes and keeps its own', { skip }, async () => {
  const cases = [
    ['its notes were synced to its own person before', { send: true }],
    ['its last change was still unsent when it linked', { send: false }],
  ];
  for (const [name, { send }] of cases) {
    const a = await device();
    const b = await device();
    try {
      const person = [note('a1', 'Call the dentist'), note('a2', 'Book the train')];
      await write(a.page, NOTES, 'notes', person);
      await sent(a.page, NOTES);
      // The new device lived alone: its own notebook, and data of a cartridge the person never used.
      await write(b.page, NOTES, 'notes', [note('b1', 'Only on the new device')], { send });
      await write(b.page, 'builtin:dice', 'history', [6, 3, 4]);
      await sent(b.page, 'builtin:dice');
      if (send) {
        await sent(b.page, NOTES);
        await syncNow(b.page, NOTES); // it has a cursor of its own person now
      }

      await link(a, b);
      await b.page.waitForFunction(() => (JSON.parse(localStorage.getItem('qb:store:builtin:notes:notes')) || []).length === 3);
      await sent(b.page, NOTES);
      const ids = (list) => (list || []).map((n) => n.id);
      for (const page of [b.page, a.page]) {
        await syncNow(page, NOTES);
        assert.deepEqual(ids(await read(page, NOTES, 'notes')), ['a1', 'a2', 'b1'], name);
      }
      assert.deepEqual(await read(b.page, NOTES, 'notes'), [...person, note('b1', 'Only on the new device')], name);
      await syncNow(a.page, 'builtin:dice');
      assert.deepEqual(await read(a.page, 'builtin:dice', 'history'), [6, 3, 4], `${name}: a key only it had`);
    } finally { await a.context.close(); await b.context.close(); }
  }
});
