// sync.js in Chromium against the real service's sync wire: batches, the chain, the dirty rules,
// first syncs. Requests are counted in the browser, as the page sent them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { servePages } from '../lib/fixture_pages.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const PAGE = `<!doctype html><meta charset="utf-8"><title>sync</title><script type="module">
  import * as sync from './sync.js';
  import { api } from './api.js';
  window.sync = sync;
  window.gate = false;
  sync.configureSync(() => window.gate);
  // A cartridge's write through the bridge: the value, then the change.
  window.write = (ck, key, value) => { localStorage.setItem(sync.storeKey(ck, key), JSON.stringify(value)); sync.changed(ck, key); };
  window.erase = (ck, key) => { localStorage.removeItem(sync.storeKey(ck, key)); sync.changed(ck, key); };
  window.read = (ck, key) => JSON.parse(localStorage.getItem(sync.storeKey(ck, key)));
  window.dirty = (ck) => JSON.parse(localStorage.getItem('qb:dirty:' + ck) || '[]');
  // What another device of the same person sends (values marked so the counts can leave them out).
  window.remote = (ck, values) => api('POST', '/v1/store/' + encodeURIComponent(ck),
    { changes: Object.entries(values).map(([key, value]) => ({ key, value: { other: value } })) });
  window.loaded = true;
</script>`;

const web = serviceSuite();

/** A fresh device: its own context, so its own key and person. */
async function device() {
  const context = await web.browser.newContext();
  const page = await context.newPage();
  const sent = [];
  page.on('request', (req) => {
    const m = /\/v1\/store\/([^/?]+)/.exec(req.url());
    if (!m) return;
    const ck = decodeURIComponent(m[1]);
    if (req.method() === 'GET') sent.push({ method: 'GET', ck });
    if (req.method() !== 'POST') return;
    const { changes } = req.postDataJSON();
    if (changes.every((c) => c.value?.other !== undefined)) return; // another device's write
    sent.push({ method: 'POST', ck, changes });
  });
  await servePages(page, web.url, { '/app/__sync.html': PAGE });
  await page.goto(`${web.url}/app/__sync.html?api=${encodeURIComponent(web.url)}`);
  await page.waitForFunction(() => window.loaded);
  return { page, context, sent, posts: () => sent.filter((r) => r.method === 'POST') };
}

test('the gate false sends nothing; 250 dirty keys then go up as 100, 100, 50 in order', async () => {
  const { page, context, sent, posts } = await device();
  const ck = 'builtin:bulk';
  const keys = Array.from({ length: 250 }, (_, i) => `k${String(i).padStart(3, '0')}`);
  await page.evaluate(({ ck, keys }) => keys.forEach((k, i) => write(ck, k, i)), { ck, keys });
  assert.deepEqual(await page.evaluate((ck) => sync.sync(ck), ck), []);
  await page.waitForTimeout(700); // past the debounce: still nothing may go out
  assert.deepEqual(sent, []);
  assert.deepEqual(await page.evaluate((ck) => dirty(ck), ck), keys);

  await page.evaluate(() => { window.gate = true; });
  assert.deepEqual(await page.evaluate((ck) => sync.sync(ck), ck), []);
  const batches = posts().map((p) => p.changes.map((c) => c.key));
  assert.deepEqual(batches.map((b) => b.length), [100, 100, 50]);
  assert.deepEqual(batches.flat(), keys);
  assert.deepEqual(posts()[2].changes[49], { key: 'k249', value: 249 });
  assert.deepEqual(await page.evaluate((ck) => localStorage.getItem('qb:dirty:' + ck), ck), null);
  await context.close();
});

test('changes within the debounce go up once: a set-then-remove as a removal, null as a value', async () => {
  const { page, context, posts } = await device();
  const ck = 'builtin:debounce';
  await page.evaluate((ck) => { window.gate = true; write(ck, 'x', 5); erase(ck, 'x'); write(ck, 'z', null); write(ck, 'y', { a: [1] }); }, ck);
  await page.waitForFunction((ck) => !localStorage.getItem('qb:dirty:' + ck), ck);
  assert.deepEqual(posts().map((p) => p.changes), [[{ key: 'x', removed: true }, { key: 'z', value: null }, { key: 'y', value: { a: [1] } }]]);
  await context.close();
});

test('a key changed while its batch is in flight stays dirty and goes up again with the newer value', async () => {
  const { page, context, posts } = await device();
  const ck = 'builtin:flight';
  let held = 0;
  await page.route('**/v1/store/**', async (route) => {
    if (route.request().method() === 'POST' && held++ === 0) {
      await page.evaluate((ck) => write(ck, 'a', 2), ck);
    }
    await route.continue();
  });
  await page.evaluate((ck) => { window.gate = true; write(ck, 'a', 1); write(ck, 'b', 1); }, ck);
  await page.waitForFunction((ck) => !localStorage.getItem('qb:dirty:' + ck), ck, { timeout: 10000 });
  assert.deepEqual(posts().map((p) => p.changes), [
    [{ key: 'a', value: 1 }, { key: 'b', value: 1 }],
    [{ key: 'a', value: 2 }],
  ]);
  await context.close();
});

test('a fetched item never overwrites an unsent change', async () => {
  const { page, context, posts } = await device();
  const ck = 'builtin:race';
  await page.evaluate(async (ck) => { await remote(ck, { m: 'theirs' }); window.gate = true; }, ck);
  let first = true;
  await page.route('**/v1/store/**', async (route) => {
    if (route.request().method() === 'GET' && first) {
      first = false;
      // While the fetch is on its way: a local write here, and another device's write of the same key.
      await page.evaluate(async (ck) => { write(ck, 'n', 'mine'); await remote(ck, { n: 'theirs' }); }, ck);
    }
    await route.continue();
  });
  const got = await page.evaluate((ck) => sync.sync(ck), ck);
  assert.deepEqual(got, ['m']);
  assert.deepEqual(await page.evaluate((ck) => [read(ck, 'n'), read(ck, 'm')], ck), ['mine', { other: 'theirs' }]);
  await page.waitForFunction((ck) => !localStorage.getItem('qb:dirty:' + ck), ck);
  assert.deepEqual(posts().map((p) => p.changes), [[{ key: 'n', value: 'mine' }]]);
  await context.close();
});

test('a first sync uploads what the device saved before; later syncs don\'t', async () => {
  const { page, context, posts, sent } = await device();
  const ck = 'builtin:first';
  await page.evaluate(async (ck) => {
    for (const [k, v] of [['old1', 1], ['both', 'mine'], ['old2', 2]]) localStorage.setItem(sync.storeKey(ck, k), JSON.stringify(v));
    await remote(ck, { both: 'theirs', r: 'theirs' });
    window.gate = true;
  }, ck);
  const got = await page.evaluate((ck) => sync.sync(ck), ck);
  assert.deepEqual(got.sort(), ['both', 'r']);
  assert.deepEqual(await page.evaluate((ck) => read(ck, 'both'), ck), { other: 'theirs' });
  await page.waitForFunction((ck) => !localStorage.getItem('qb:dirty:' + ck), ck);
  // Local storage keeps its own order, so the two may go up either way round.
  assert.deepEqual(posts().map((p) => p.changes.sort((a, b) => a.key.localeCompare(b.key))), [[{ key: 'old1', value: 1 }, { key: 'old2', value: 2 }]]);
  assert.match(await page.evaluate((ck) => localStorage.getItem('qb:cursor:' + ck), ck), /^\d+$/);

  sent.length = 0;
  assert.deepEqual(await page.evaluate((ck) => sync.sync(ck), ck), []);
  assert.deepEqual(sent.map((r) => r.method), ['GET']);
  await context.close();
});

test('offline: the sync answers an empty list and the keys wait; the store event needs the same slot', async () => {
  const { page, context } = await device();
  const ck = 'builtin:offline';
  await page.route('**/v1/store/**', (route) => route.abort());
  const r = await page.evaluate(async (ck) => {
    write(ck, 'a', 1);
    window.gate = true;
    return { got: await sync.sync(ck), dirty: dirty(ck) };
  }, ck);
  assert.deepEqual(r, { got: [], dirty: ['a'] });
  await page.unroute('**/v1/store/**');

  const posted = await page.evaluate(async (ck) => {
    await remote(ck, { k: 1 });
    const out = [];
    const a = { cartKey: ck }, b = { cartKey: ck };
    let open = a;
    // The slot changes while the sync runs: no event for the old one.
    const p = sync.syncOpenSlotWith({ slot: () => open, visible: () => true, post: (s, e, d) => out.push([s === a, e, d]) });
    open = b;
    await p;
    await remote(ck, { k: 2 });
    await sync.syncOpenSlotWith({ slot: () => open, visible: () => true, post: (s, e, d) => out.push([s === b, e, d]) });
    await sync.syncOpenSlotWith({ slot: () => open, visible: () => true, post: (s, e, d) => out.push(['nothing new', e]) });
    return out;
  }, ck);
  assert.deepEqual(posted, [[true, 'store', { keys: ['k'] }]]);
  await context.close();
});

test('copyStore copies only what the target lacks and marks it to send', async () => {
  const { page, context } = await device();
  const r = await page.evaluate(() => {
    const put = (ck, k, v) => localStorage.setItem(sync.storeKey(ck, k), JSON.stringify(v));
    put('builtin:notes', 'notes', [1]); put('builtin:notes', 'a:b', 'x'); put('c_copy', 'notes', ['theirs']);
    sync.copyStore('builtin:notes', 'c_copy');
    return { notes: read('c_copy', 'notes'), ab: read('c_copy', 'a:b'), dirty: dirty('c_copy'), source: dirty('builtin:notes') };
  });
  assert.deepEqual(r, { notes: ['theirs'], ab: 'x', dirty: ['a:b'], source: [] });
  await context.close();
});
