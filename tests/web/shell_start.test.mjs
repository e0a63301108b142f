// The start sequence: offline start from the catalogue and the cached shelf, the first-run
// welcome, a slow key store, and a device key that can't be made.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { call, openShell, silentService, started, viewText } from '../lib/shell.mjs';
import { json, loopbackService } from '../lib/loopback_service.mjs';
import { meRecord, shelfCache } from './fixtures/shelf.mjs';
import { offlineShellSuite } from '../lib/page_suite.mjs';
import { waitUntil } from '../lib/wait.mjs';

const web = offlineShellSuite();
let silent;
before(async () => { silent = await silentService(); });
after(async () => { await silent?.close(); });

const shelfNames = (page) => page.locator('#view .list button.row .n').allInnerTexts();
const BUILTINS = ['Notes', 'Timer', 'Groceries', 'Dice'];

test('without the service the shelf lists the built-ins and the cached cloud rows', async () => {
  const cases = [
    { name: 'no cache', cache: undefined, rows: BUILTINS },
    { name: 'unreadable cache', cache: '{"carts": [', rows: BUILTINS },
    { name: 'cache of another shape', cache: '{"carts": 5, "rooms": "x"}', rows: BUILTINS },
    { name: 'cached shelf', cache: JSON.stringify(shelfCache()),
      rows: ['Family list', 'Poker night', 'Water', 'Chess clock', 'Budget', 'Reading list', 'Groceries', 'Dice', 'Notes', 'Timer', 'Groceries'] },
  ];
  for (const c of cases) {
    const storage = { 'qb:welcomed': '1', ...(c.cache ? { 'qb:cache': c.cache } : {}) };
    const { page, context, errors } = await openShell(web.browser, web.site, { api: web.offline, storage });
    try {
      assert.deepEqual(await shelfNames(page), c.rows, c.name);
      assert.match(await viewText(page), /Offline: built-in cartridges still work\./, c.name);
      assert.deepEqual(errors, [], c.name);
    } finally { await context.close(); }
  }
});

test('the first draw comes from the catalogue and the cache, before the service answers', async () => {
  // The service accepts and never answers, so the start sequence stays at its first call.
  const { page, context } = await openShell(web.browser, web.site, {
    api: silent.url, wait: false, storage: { 'qb:welcomed': '1', 'qb:cache': shelfCache() },
  });
  try {
    await page.locator('#view .list button.row').first().waitFor();
    const names = await shelfNames(page);
    assert.ok(names.includes('Water') && names.includes('Notes'), names.join());
    assert.match(await viewText(page), /Slot in a cartridge\. Make new ones with your own AI\./);
    const done = await page.evaluate(() => Promise.race([
      import('./app.js').then((m) => m.started).then(() => 'started'),
      new Promise((r) => setTimeout(() => r('waiting'), 300)),
    ]));
    assert.equal(done, 'waiting', 'the service has not answered yet');
  } finally { await context.close(); }
});

test('the first-run welcome shows once on a new device', async () => {
  const { page, context } = await openShell(web.browser, web.site, { api: web.offline });
  try {
    const sheet = page.locator('#sheet');
    await sheet.locator('.welcome').waitFor();
    assert.equal(await sheet.locator('h3').textContent(), 'Welcome to Quillbin');
    assert.match(await sheet.locator('.welcome p.muted').textContent(), /^Do you already use Quillbin on another phone or computer\?/);
    assert.equal(await sheet.locator('.welcome .caret').count(), 0, 'the mark without its caret');
    assert.deepEqual(await sheet.locator('.sheet-actions .btn').allTextContents(), ['Yes, link this device', "I'm new here"]);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Yes, link this device');
    assert.equal(await page.evaluate(() => localStorage.getItem('qb:welcomed')), '1');
    await page.getByRole('button', { name: "I'm new here" }).click();
    await page.reload();
    await started(page);
    assert.equal(await call(page, 'sheetOpen'), false, 'no welcome the second time');
  } finally { await context.close(); }
});

test('a device that arrives by a link skips the welcome', async () => {
  const cases = [
    ['#/link/abcdefghijklmnopqr', '#/me'],
    ['#/add/c_abc123', '#/shelf'],
    ['#/join/K7MD-Q2XP', '#/shared'],
  ];
  for (const [hash, landing] of cases) {
    const { page, context } = await openShell(web.browser, web.site, { api: web.offline, hash });
    try {
      assert.equal(await page.locator('#sheet .welcome').count(), 0, hash);
      assert.equal(await page.evaluate(() => localStorage.getItem('qb:welcomed')), null, hash);
      assert.equal(await page.evaluate(() => location.hash), landing, hash);
    } finally { await context.close(); }
  }
});

/** Delays the first opening of the key store by `ms`, as a web view with a slow store does. */
function slowKeyStore(ms) {
  const realOpen = IDBFactory.prototype.open;
  let first = true;
  IDBFactory.prototype.open = function open(...args) {
    if (!first) return realOpen.apply(this, args);
    first = false;
    const late = {};
    setTimeout(() => {
      const req = realOpen.apply(indexedDB, args);
      req.onupgradeneeded = (e) => { late.result = req.result; late.onupgradeneeded?.(e); };
      req.onsuccess = (e) => { late.result = req.result; late.onsuccess?.(e); };
      req.onerror = (e) => { late.error = req.error; late.onerror?.(e); };
    }, ms);
    return late;
  };
}

test('a key store slower than 4000 ms gives no welcome, and the start goes on', async () => {
  const { page, context } = await openShell(web.browser, web.site, { api: web.offline, init: [slowKeyStore, 5000] });
  try {
    assert.equal(await page.locator('#sheet .welcome').count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('qb:welcomed')), null);
    const key = await page.evaluate(() => import('./api.js').then((m) => m.getIdentity()).then((id) => id.key));
    assert.match(key, /^(ed25519|p256):/);
  } finally { await context.close(); }
});

/** An engine that can make no signing key at all. */
function noKeys() {
  crypto.subtle.generateKey = () => Promise.reject(new Error('no key algorithms here'));
}

test('when no key can be made, the built-ins still show and the shelf says offline', async () => {
  // The silent service would hold the start forever if anything tried to call it unsigned.
  const { page, context } = await openShell(web.browser, web.site, {
    api: silent.url, init: noKeys, wait: false, storage: { 'qb:welcomed': '1' },
  });
  try {
    await started(page);
    assert.deepEqual(await shelfNames(page), BUILTINS);
    assert.match(await viewText(page), /Offline: built-in cartridges still work\./);
    assert.equal(await page.evaluate(() => import('./app.js').then((m) => m.state.online)), false);
    await page.locator('#view button.row').first().click();
    await page.locator('#slot:not([hidden])').waitFor();
    assert.equal(await page.locator('#slot .name').textContent(), 'Notes');
  } finally { await context.close(); }
});

test('the shelf refreshes every 15 s and on focus, never under an open cartridge or while hidden', async () => {
  const service = await loopbackService((req) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/v1/me') return json(200, meRecord());
    if (path === '/v1/cartridges') return json(200, { cartridges: [] });
    if (path === '/v1/rooms') return json(200, { rooms: [] });
    return json(200, { blocks: [] });
  });
  const { page, context } = await openShell(web.browser, web.site, { api: service.url, clock: true, storage: { 'qb:welcomed': '1' } });
  const loads = () => service.seen.filter((r) => r.url === '/v1/me').length;
  /** Waits until the service has seen `n` loads of the person's record and the page is quiet, then checks no more came. */
  const expectLoads = async (n, label) => {
    await waitUntil(() => loads() >= n, `load ${n} of the person's record (${label})`);
    await service.quiet();
    assert.equal(loads(), n, label);
  };
  const setHidden = (hidden) => page.evaluate((h) => Object.defineProperty(document, 'visibilityState', { value: h ? 'hidden' : 'visible', configurable: true }), hidden);
  try {
    await expectLoads(1, 'the start');
    await page.clock.runFor(15000);
    await expectLoads(2, 'the interval on the shelf');

    await page.locator('#view button.row', { hasText: 'Notes' }).click();
    await page.locator('#slot:not([hidden])').waitFor();
    await page.clock.runFor(15000);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.keyboard.press('Escape');
    await page.clock.runFor(15000);
    await expectLoads(3, 'nothing while the cartridge was open, then the interval again');

    await setHidden(true);
    await page.clock.runFor(15000);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expectLoads(4, 'no interval while hidden; a focus refreshes');
    await setHidden(false);
  } finally { await context.close(); await service.close(); }
});
