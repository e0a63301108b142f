// Routes, quillbin:// links, keyboard shortcuts and the back button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, openShell } from '../lib/shell.mjs';
import { offlineShellSuite } from '../lib/page_suite.mjs';

const web = offlineShellSuite();

function shell(options = {}) {
  return openShell(web.browser, web.site, { api: web.offline, ...options, storage: { 'qb:welcomed': '1', ...options.storage } });
}

/** Sets the fragment as a person would and waits until the route it fires has run. */
async function go(page, hash) {
  await page.evaluate((h) => { location.hash = h; }, hash);
  await call(page, 'route'); // a second run is harmless, and this one can be awaited
}

/** What the screen shows: fragment, marked tab, the view's heading and whether a cartridge runs. */
function screen(page) {
  return page.evaluate(() => ({
    hash: location.hash,
    tab: [...document.querySelectorAll('.tabs [data-tab].on')].map((a) => a.dataset.tab).join(),
    heading: document.querySelector('#view h1')?.textContent ?? '',
    slot: document.getElementById('slot').hidden ? '' : document.querySelector('#slot .name').textContent,
  }));
}

test('fragments route to tabs, link routes and cartridges', async () => {
  const cases = [
    ['#/shelf', { hash: '#/shelf', tab: 'shelf', heading: 'Shelf', slot: '' }],
    ['#/make', { hash: '#/make', tab: 'make', heading: 'Make a cartridge', slot: '' }],
    ['#/shared', { hash: '#/shared', tab: 'shared', heading: 'Shared', slot: '' }],
    ['#/me', { hash: '#/me', tab: 'me', heading: 'Me', slot: '' }],
    ['#/elsewhere', { hash: '#/elsewhere', tab: '', heading: 'Shelf', slot: '' }],
    ['#/link/abcdefghijklmnop', { hash: '#/me', tab: 'me', heading: 'Me', slot: '' }],
    ['#/link/abcdefghijklmno', { hash: '#/link/abcdefghijklmno', tab: '', heading: 'Shelf', slot: '' }],
    ['#/add/c_abc123', { hash: '#/shelf', tab: 'shelf', heading: 'Shelf', slot: '' }],
    ['#/add/c_ABC123', { hash: '#/add/c_ABC123', tab: '', heading: 'Shelf', slot: '' }],
    ['#/join/K7MD-Q2XP', { hash: '#/shared', tab: 'shared', heading: 'Shared', slot: '' }],
    ['#/join/K7MD_Q2XP', { hash: '#/join/K7MD_Q2XP', tab: '', heading: 'Shelf', slot: '' }],
    ['#/play/builtin/timer', { hash: '#/play/builtin/timer', tab: 'shelf', heading: 'Shelf', slot: 'Timer' }],
    ['#/play/builtin/nothing', { hash: '#/play/builtin/nothing', tab: 'shelf', heading: 'Shelf', slot: '' }],
    ['#/play/gadget/notes', { hash: '#/play/gadget/notes', tab: 'shelf', heading: 'Shelf', slot: '' }],
  ];
  const { page, context } = await shell();
  try {
    for (const [hash, want] of cases) {
      await go(page, '#/shelf');
      await go(page, hash);
      assert.deepEqual(await screen(page), want, hash);
    }
  } finally { await context.close(); }
});

test('a play route for a cloud id not on the shelf says so', async () => {
  const { page, context } = await shell({ hash: '#/play/cloud/c_missing' });
  try {
    assert.equal(await page.locator('#toast').textContent(), "That cartridge isn't on your shelf.");
    assert.equal((await screen(page)).slot, '');
  } finally { await context.close(); }
});

test('leaving for a tab dismisses a shown sheet without an answer', async () => {
  const { page, context } = await shell();
  try {
    await page.evaluate(() => import('./app.js').then((m) => { window.answered = []; m.sheet('<h3>Stay?</h3>').then((v) => window.answered.push(v)); }));
    await go(page, '#/make');
    assert.equal(await call(page, 'sheetOpen'), false);
    assert.deepEqual(await page.evaluate(() => window.answered), []);
  } finally { await context.close(); }
});

test('quillbin:// links map onto fragments, and the route decides', async () => {
  const cases = [
    ['quillbin://add/c_abc123/more/path', '#/add/c_abc123', '#/shelf'],
    ['quillbin://join/K7MD-Q2XP', '#/join/K7MD-Q2XP', '#/shared'],
    ['quillbin://join/K7MD_Q2XP', '#/join/K7MD_Q2XP', '#/join/K7MD_Q2XP'],
    ['quillbin://link/abcdefghijklmnopqrst?x=1', '#/link/abcdefghijklmnopqrst', '#/me'],
    ['quillbin://link/short', '#/link/short', '#/link/short'],
    ['quillbin://open/c_abc123', null, '#/shelf'],
    ['https://example.org/add/c_abc123', null, '#/shelf'],
  ];
  const { page, context } = await shell();
  try {
    for (const [url, mapped, landing] of cases) {
      await go(page, '#/shelf');
      // The route may replace the fragment at once, so the mapping is read from the navigation.
      // A navigation shows as a hashchange within a task or two: a second without one is none.
      const hash = await page.evaluate((u) => import('./app.js').then((m) => new Promise((resolve) => {
        window.addEventListener('hashchange', (e) => resolve(new URL(e.newURL).hash), { once: true });
        m.openLink(u);
        setTimeout(() => resolve(null), 1000);
      })), url);
      assert.equal(hash, mapped, url);
      await call(page, 'route');
      assert.equal((await screen(page)).hash, landing, url);
    }
  } finally { await context.close(); }
});

/** The native host's deep-link service: one start link, later links delivered through window.deliver. */
function deepLinks(startLinks) {
  window.quillbinNative = {
    links: {
      getCurrent: async () => startLinks,
      onOpenUrl: async (fn) => { window.deliver = fn; },
    },
  };
}

test('start links are followed after the first route, later links as they come', async () => {
  const { page, context } = await shell({ hash: '#/make', init: [deepLinks, ['quillbin://join/AB12-CD34']] });
  try {
    await page.waitForFunction(() => location.hash === '#/shared' && typeof window.deliver === 'function');
    await page.evaluate(() => window.deliver(['quillbin://nothing/x', 'quillbin://link/abcdefghijklmnopqrst']));
    await page.waitForFunction(() => location.hash === '#/me');
    await page.locator('#view h1', { hasText: 'Me' }).waitFor();
    assert.match(await page.locator('#view').innerText(), /Runs as\s+App · linux/);
  } finally { await context.close(); }
});

test('keyboard: modifier+digit opens the n-th shelf item, Escape and modifier+E eject', async () => {
  const { page, context } = await shell();
  try {
    const ejectKeys = ['Escape', 'Control+e', 'Control+Shift+E', 'Meta+e'];
    for (const key of ejectKeys) {
      await page.keyboard.press('Control+2');
      await page.locator('#slot:not([hidden])').waitFor();
      assert.equal((await screen(page)).slot, 'Timer', key);
      await page.keyboard.press(key);
      assert.deepEqual(await screen(page), { hash: '#/shelf', tab: 'shelf', heading: 'Shelf', slot: '' }, key);
    }
    await page.keyboard.press('Control+1');
    await page.locator('#slot:not([hidden])').waitFor();
    await page.keyboard.press('Control+4');
    await page.waitForFunction(() => document.querySelector('#slot .name').textContent === 'Dice');
    assert.equal(await page.locator('#slot iframe').count(), 1, 'the new cartridge replaced the old one');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+5'); // four rows: nothing to open
    assert.equal((await screen(page)).slot, '');
  } finally { await context.close(); }
});

test('Escape with a cartridge and a sheet open closes only the sheet', async () => {
  const { page, context } = await shell({ hash: '#/play/builtin/notes' });
  try {
    await page.evaluate(() => import('./app.js').then((m) => { m.sheet('<h3>Menu</h3>'); }));
    await page.keyboard.press('Control+2');
    assert.equal((await screen(page)).slot, 'Notes', 'shortcuts wait while a sheet is shown');
    await page.keyboard.press('Escape');
    assert.equal(await call(page, 'sheetOpen'), false);
    assert.equal((await screen(page)).slot, 'Notes');
  } finally { await context.close(); }
});

test('the back button ejects a cartridge without a new history entry', async () => {
  const { page, context } = await shell({ hash: '#/shelf' });
  try {
    await page.locator('#view button.row', { hasText: 'Groceries' }).click();
    await page.locator('#slot:not([hidden])').waitFor();
    const frame = page.locator('#slot iframe');
    assert.equal(await frame.getAttribute('src'), 'cartridges/groceries/index.html');
    assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts allow-forms allow-modals allow-popups allow-downloads');
    assert.equal(await page.title(), 'Groceries · Quillbin');
    const entries = await page.evaluate(() => history.length);
    await page.goBack();
    await page.waitForFunction(() => document.getElementById('slot').hidden);
    assert.deepEqual(await screen(page), { hash: '#/shelf', tab: 'shelf', heading: 'Shelf', slot: '' });
    assert.equal(await page.evaluate(() => history.length), entries);
    assert.equal(await page.title(), 'Quillbin');
  } finally { await context.close(); }
});
