// Journeys across a person's devices: two Chromium contexts against one real service, linked
// with a typed code, then kept in step by personal sync.
//
// Notes is typed into where it runs in the slot; elsewhere writes go in through the page's own sync
// module (the value in local storage, then `changed`), as the bridge does for `store.set`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serviceSuite } from '../lib/page_suite.mjs';
import { inApp, openDevice, press, showCode, typeCode, waitSheet, waitToast } from '../lib/devices.mjs';
import { slotFrame } from '../lib/slot_cart.mjs';

const NOTES = 'builtin:notes';
const web = serviceSuite();

const device = (options) => openDevice(web.browser, web.server, options);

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

test('a note typed on one device shows on the other while Notes is open there', async () => {
  const a = await device();
  const b = await device();
  try {
    await link(a, b);
    const openNotes = async (page, ready) => {
      await page.evaluate(() => { location.hash = '#/shelf'; });
      await page.locator('#view button.row', { hasText: 'Notes' }).click();
      return slotFrame(page, ready);
    };
    const notesB = await openNotes(b.page, () => window.blank && document.getElementById('first'));
    const notesA = await openNotes(a.page, () => window.blank && document.getElementById('first'));
    await notesA.locator('#first').click();
    await notesA.locator('#title').fill('Milk, eggs, bread');
    // Saved on A, sent up, fetched by B's sync of the open cartridge, and drawn by its Notes.
    await notesB.waitForFunction(() => [...document.querySelectorAll('.row .t')].some((t) => t.textContent === 'Milk, eggs, bread'),
      null, { timeout: 20000 });
    assert.equal(await notesB.locator('.row').count(), 1);
  } finally { await a.context.close(); await b.context.close(); }
});

test('a device that used Notes alone, then links, ends with the person\'s notes and keeps its own', async () => {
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
