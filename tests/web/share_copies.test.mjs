// Sharing against the real service: a share link taken as a copy (or the one the person already
// has opened instead), and a built-in made the person's own cloud cartridge with its data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, openShell } from '../lib/shell.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeZip } from '../lib/packages.mjs';
import { uploadCart } from '../lib/slot_cart.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';
import { waitUntil } from '../lib/wait.mjs';

const web = serviceSuite();

function shell(options = {}) {
  return openShell(web.browser, `${web.url}/app`, {
    api: web.url, ...options, storage: { 'qb:welcomed': '1', ...options.storage },
  });
}

/** The page's own cloud shelf as the service has it: [{ id, copied_from }]. */
function cloudShelf(page) {
  return page.evaluate(async () => {
    const { api } = await import('./api.js');
    return (await api('GET', '/v1/cartridges')).cartridges.map((c) => ({ id: c.id, copied_from: c.copied_from ?? null }));
  });
}

const slotId = (page) => page.evaluate(() => import('./app.js').then((m) => m.state.slot?.cloudId ?? null));
const sheetHeading = (page) => page.locator('#sheet:not([hidden]) h3').textContent();

/** Follows a share link in the page as a quillbin://add/ link would. */
async function followShare(page, id) {
  await page.evaluate((h) => { location.hash = h; }, `#/add/${id}`);
}

test('a share link asks once, makes exactly one copy, and later opens that copy or the own original', async () => {
  const owner = await makeClient(web.url);
  await owner.call('POST', '/v1/me', { display_name: 'Olga' });
  const shared = (await owner.call('POST', '/v1/cartridges', { name: 'Water <log>' })).body;
  await owner.call('POST', `/v1/cartridges/${shared.id}/versions`, cartridgeZip());

  const { page, context } = await shell();
  try {
    await followShare(page, shared.id);
    assert.equal(await sheetHeading(page), 'Add Water <log> to your shelf?');
    assert.equal(await page.evaluate(() => location.hash), '#/shelf');
    await page.getByRole('button', { name: 'Not now' }).click();
    assert.equal(await call(page, 'sheetOpen'), false);
    assert.equal(await page.evaluate(() => location.hash), '#/shelf', 'declining stays on the shelf');
    assert.deepEqual(await cloudShelf(page), []);

    await followShare(page, shared.id);
    await page.getByRole('button', { name: 'Add to shelf' }).click();
    const copy = await waitUntil(() => slotId(page), 'the copy to open');
    assert.deepEqual(await cloudShelf(page), [{ id: copy, copied_from: shared.id }]);

    // Again, with the copy on the shelf, which says whose it was: it opens without a question and without a new copy.
    await call(page, 'ejectSlot');
    assert.match(await page.locator(`#view [data-open="cloud:${copy}"] .m`).textContent(), /^Copy from Olga · v1 · /);
    await followShare(page, shared.id);
    assert.equal(await waitUntil(() => slotId(page), 'the copy to open again'), copy);
    assert.equal(await call(page, 'sheetOpen'), false);
    assert.equal((await cloudShelf(page)).length, 1);

    // A link to one's own cartridge opens it.
    const own = await uploadCart(page, 'Mine');
    await call(page, 'ejectSlot');
    await followShare(page, own);
    assert.equal(await waitUntil(async () => (await slotId(page)) === own, 'the own cartridge to open'), true);
    assert.equal((await cloudShelf(page)).length, 2);
  } finally { await context.close(); }
});

test('the Share button offers the share link and copies it where there is no share sheet', async () => {
  const { page, context } = await shell();
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: web.url });
    const id = await uploadCart(page, 'Tea & <cake>');
    await call(page, 'openSlot', 'cloud', id);
    await page.locator('#slot .share-btn').click();
    assert.equal(await sheetHeading(page), 'Share Tea & <cake>');
    assert.equal(await page.locator('#sheet .cmd code').textContent(), `${web.url}/s/${id}`);
    await page.getByRole('button', { name: 'Copy link' }).click();
    await page.locator('#toast.on', { hasText: 'Link copied.' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `${web.url}/s/${id}`);
  } finally { await context.close(); }
});

test('"Share a copy", offered where live rooms aren\'t open, makes a built-in one\'s own and shares that copy', async () => {
  const { page, context } = await shell();
  try {
    await call(page, 'openSlot', 'builtin', 'groceries');
    const made = page.evaluate(() => import('./app.js').then((m) => m.makeRoom()));
    await page.locator('#sheet h3', { hasText: 'Live rooms are coming soon' }).waitFor();
    await page.getByRole('button', { name: 'Share a copy' }).click();
    await page.locator('#sheet:not([hidden]) h3', { hasText: 'Share Groceries' }).waitFor();
    const copy = await slotId(page);
    assert.deepEqual(await cloudShelf(page), [{ id: copy, copied_from: null }]);
    assert.equal(await page.locator('#sheet .cmd code').textContent(), `${web.url}/s/${copy}`);
    await page.getByRole('button', { name: 'Close' }).click();
    assert.equal(await made, null);
  } finally { await context.close(); }
});

test('making a built-in one\'s own uploads once, carries its data over without overwriting, and steps it aside', async () => {
  const { page, context } = await shell({
    storage: { 'qb:store:builtin:notes:notes': '[{"id":"a","title":"Built in"}]', 'qb:store:builtin:notes:theme': '"dark"' },
  });
  try {
    const uploads = [];
    // The copy already holds "notes" before the data is carried over (as a second device's sync would).
    await page.route('**/v1/cartridges/*/versions', async (route) => {
      const id = /cartridges\/([^/]+)\/versions/.exec(route.request().url())[1];
      uploads.push(id);
      await page.evaluate((k) => localStorage.setItem(k, '[{"id":"b","title":"Copy"}]'), `qb:store:${id}:notes`);
      await route.continue();
    });
    const make = () => page.evaluate(() => import('./app.js').then((m) => m.ensureCloud({ kind: 'builtin', id: 'notes', name: 'Notes' })));
    const [first, again] = await Promise.all([make(), make()]);
    assert.equal(again, first, 'two calls at once make one cartridge');
    assert.equal(await make(), first, 'a later call answers the stored id');
    assert.deepEqual(uploads, [first]);

    const stored = await page.evaluate((id) => ({
      remembered: localStorage.getItem('qb:builtin-cloud:notes'),
      notes: localStorage.getItem(`qb:store:${id}:notes`),
      theme: localStorage.getItem(`qb:store:${id}:theme`),
      builtinTheme: localStorage.getItem('qb:store:builtin:notes:theme'),
    }), first);
    assert.deepEqual(stored, { remembered: first, notes: '[{"id":"b","title":"Copy"}]', theme: '"dark"', builtinTheme: '"dark"' });
    // The carried key reaches the service through sync.
    const pushed = await waitUntil(() => page.evaluate(async (id) => {
      const { api } = await import('./api.js');
      const items = (await api('GET', `/v1/store/${id}?since=0`)).items;
      return items.find((i) => i.key === 'theme');
    }, first), 'the carried key on the service');
    assert.equal(pushed.value, 'dark');

    const items = await call(page, 'shelfItems');
    assert.deepEqual(items.filter((i) => i.name === 'Notes').map((i) => [i.kind, i.id]), [['cloud', first]]);
  } finally { await context.close(); }
});

test('a failed upload leaves nothing remembered, and the next attempt starts again', async () => {
  const { page, context } = await shell();
  try {
    await page.route('**/v1/cartridges/*/versions', (route) => route.fulfill({
      status: 413, contentType: 'application/json', body: '{"error":"too_large","message":"Too large."}',
    }));
    const make = () => page.evaluate(() => import('./app.js').then((m) => m.ensureCloud({ kind: 'builtin', id: 'timer', name: 'Timer' })
      .then((id) => ({ id }), (err) => ({ message: err.message }))));
    assert.deepEqual(await make(), { message: 'Too large.' });
    assert.equal(await page.evaluate(() => localStorage.getItem('qb:builtin-cloud:timer')), null);
    await page.unroute('**/v1/cartridges/*/versions');
    const { id } = await make();
    assert.match(id, /^c_[a-z0-9]+$/);
    assert.equal(await page.evaluate(() => localStorage.getItem('qb:builtin-cloud:timer')), id);
  } finally { await context.close(); }
});

test('a page the service serves talks to that service, on the address it was reached at', async () => {
  const { page, context } = await openShell(web.browser, `${web.url}/app`, { storage: { 'qb:welcomed': '1' } });
  try {
    assert.equal(await page.evaluate(() => import('./config.js').then((m) => m.API_BASE)), web.url);
    assert.equal(await page.evaluate(() => import('./app.js').then((m) => m.state.online)), true);
    assert.equal(await page.evaluate(() => import('./api.js').then((m) => m.shareUrl('c_abc'))), `${web.url}/s/c_abc`);
  } finally { await context.close(); }
});
