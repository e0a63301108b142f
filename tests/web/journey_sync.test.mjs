// Notes across one person's devices through the whole shell: an outage while Notes stays open,
// a device with notes of its own joining another person while Notes is open on it, and a change
// that reaches the other device through its hint socket.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serviceSuite } from '../lib/page_suite.mjs';
import { linkDevices, openDevice, openNotes } from '../lib/linked_pair.mjs';
import { call, openShell } from '../lib/shell.mjs';

const ARRIVAL = { timeout: 20000 };

const web = serviceSuite();

/** Types a new note into an open Notes and leaves the field, which saves at once. */
async function typeNote(frame, title) {
  await frame.evaluate(() => document.getElementById('newTop').click());
  await frame.waitForFunction(() => document.activeElement?.id === 'title');
  await frame.type('#title', title);
  await frame.press('#title', 'Escape');
}

const titles = (frame) => frame.$$eval('.row .t', (els) => els.map((e) => e.textContent).sort());
const hasTitles = (frame, want) => frame.waitForFunction(
  (want) => JSON.stringify([...document.querySelectorAll('.row .t')].map((e) => e.textContent).sort()) === JSON.stringify(want),
  want.slice().sort(), ARRIVAL);
const stripText = (page) => page.textContent('#slot .room-state');

test('an outage while Notes is open: what was written meanwhile reaches the other device once the service answers', async () => {
  const a = await openDevice(web.browser, web.server);
  const b = await openDevice(web.browser, web.server);
  try {
    await linkDevices(a, b);
    const notesA = await openNotes(a.page);
    const notesB = await openNotes(b.page);
    await a.page.route('**/v1/**', (route) => route.abort());
    // A refresh fails in the outage, as a start without the service would.
    await call(a.page, 'refresh');
    await typeNote(notesA, 'Written offline');
    await a.page.waitForFunction(() => document.querySelector('#slot .room-state').textContent.startsWith('offline'), null, ARRIVAL);
    await a.page.unroute('**/v1/**');
    await hasTitles(notesB, ['Written offline']);
    await a.page.waitForFunction(() => document.querySelector('#slot .room-state').textContent === 'synced', null, ARRIVAL);
    assert.equal(await stripText(b.page), 'synced');
  } finally {
    await a.context.close();
    await b.context.close();
  }
});

test('joining another person while Notes is open keeps this device\'s notes, and the person\'s', async () => {
  const a = await openDevice(web.browser, web.server);
  const b = await openDevice(web.browser, web.server);
  const c = await openDevice(web.browser, web.server);
  try {
    // b's person keeps another device, c, so the service moves nothing of b's along: b must.
    await linkDevices(b, c);
    // Each note is on the service, with its own person, before b joins.
    const notesA = await openNotes(a.page);
    await typeNote(notesA, 'From the person');
    const notesB = await openNotes(b.page);
    await typeNote(notesB, 'From the joining device');
    for (const d of [a, b]) await d.page.waitForFunction(() => !localStorage.getItem('qb:dirty:builtin:notes'), null, ARRIVAL);
    await linkDevices(a, b);
    await hasTitles(notesB, ['From the joining device', 'From the person']);
    await hasTitles(notesA, ['From the joining device', 'From the person']);
    assert.deepEqual(await titles(notesB), await titles(notesA));
  } finally {
    await a.context.close();
    await b.context.close();
    await c.context.close();
  }
});

// The receiver's 5 s poll is off, so what it learns it learns from its hint socket; the test can
// drop that socket and keep it from coming back.
function hintsOnly() {
  const every = window.setInterval;
  window.setInterval = function (fn, ms, ...rest) {
    return fn?.name === 'syncOpenSlot' ? 0 : every.call(this, fn, ms, ...rest);
  };
  const Native = window.WebSocket;
  window.hintSockets = [];
  window.hintsBlocked = false;
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      const hint = String(url).includes('/v1/sync/ws');
      super(hint && window.hintsBlocked ? 'ws://127.0.0.1:9/' : url, protocols);
      if (hint) window.hintSockets.push(this);
    }
  };
}

test('without its poll, a device hears of another\'s note through its hint socket, and of what it missed while that was down', async () => {
  const a = await openDevice(web.browser, web.server);
  const b = await openShell(web.browser, `${web.url}/app`, { api: web.url, storage: { 'qb:welcomed': '1' }, init: hintsOnly });
  try {
    await linkDevices(a, b);
    const notesA = await openNotes(a.page);
    const notesB = await openNotes(b.page);
    // The socket b held was its old person's: drop it, and wait for one made after the link.
    const made = await b.page.evaluate(() => { window.hintSockets.at(-1).close(); return window.hintSockets.length; });
    await b.page.waitForFunction((n) => window.hintSockets.length > n && window.hintSockets.at(-1).readyState === WebSocket.OPEN, made, ARRIVAL);
    await typeNote(notesA, 'Hinted');
    await hasTitles(notesB, ['Hinted']);

    // Down: b can't reach its socket while a writes; once it can, it fetches what it missed.
    await b.page.evaluate(() => { window.hintsBlocked = true; window.hintSockets.at(-1).close(); });
    await typeNote(notesA, 'While b was deaf');
    await a.page.waitForFunction(() => !localStorage.getItem('qb:dirty:builtin:notes'), null, ARRIVAL);
    await b.page.evaluate(() => { window.hintsBlocked = false; });
    await hasTitles(notesB, ['Hinted', 'While b was deaf']);
    assert.deepEqual(b.errors, []);
  } finally {
    await a.context.close();
    await b.context.close();
  }
});
