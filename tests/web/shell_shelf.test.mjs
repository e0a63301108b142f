// What the Shelf, Shared and Me views draw from the cached cloud shelf and the person's record,
// and the document click dispatcher.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { json, loopbackService } from '../lib/loopback_service.mjs';
import { call, openShell, viewText } from '../lib/shell.mjs';
import { meRecord, shelfCache } from './fixtures/shelf.mjs';
import { offlineShellSuite } from '../lib/page_suite.mjs';
import { waitUntil } from '../lib/wait.mjs';

const DAY = 86400000;
const web = offlineShellSuite({ full: true });

/** The shell offline with the fixture shelf cached; `me` and `storage` stage the rest. */
async function shell({ cache = shelfCache(), storage = {}, hash = '#/shelf', me = null } = {}) {
  const opened = await openShell(web.browser, web.site, {
    api: web.offline, hash, storage: { 'qb:welcomed': '1', 'qb:cache': cache, ...storage },
  });
  if (me) await stage(opened.page, { me, online: true });
  return opened;
}

/** Puts a person's record into the page's state (as a successful load would) and redraws. */
function stage(page, fields) {
  return page.evaluate(async (f) => {
    const m = await import('./app.js');
    Object.assign(m.state, f);
    await m.render();
  }, fields);
}

function rows(page, selector = '#view > .list:first-of-type > li') {
  return page.locator(selector).evaluateAll((items) => items.map((li) => ({
    open: li.querySelector('[data-open]')?.dataset.open ?? null,
    name: li.querySelector('.n')?.textContent ?? li.textContent,
    meta: li.querySelector('.m')?.textContent ?? '',
    key: li.querySelector('.k')?.textContent ?? null,
    icon: li.querySelector('img.glyph.icon')?.getAttribute('src') ?? null,
    live: li.querySelector('.pic .live-mark') !== null,
  })));
}

test('the shelf: rooms, then cloud cartridges, then the built-ins that have not stepped aside', async () => {
  const { page, context } = await shell({ me: meRecord() });
  try {
    const date = (days) => call(page, 'fmtDate', new Date(Date.now() + days * DAY).toISOString());
    const want = [
      ['room:r_family', 'Family list', 'Live room · 3 people · 2 waiting', 'Ctrl+1'],
      ['room:r_poker', 'Poker night', 'Live room · 1 person', 'Ctrl+2'],
      ['cloud:c_water', 'Water', `v3 · 1.5 MB · used ${await date(-2)}`, 'Ctrl+3'],
      ['cloud:c_chess', 'Chess clock', 'Removed after a report · tap to see why', 'Ctrl+4'],
      ['cloud:c_budget', 'Budget', `Leaves the cloud on ${await date(29)} · open it to keep it`, 'Ctrl+5'],
      ['cloud:c_reading', 'Reading list', `v1 · 2.3 MB · used ${await date(-148)}`, 'Ctrl+6'],
      ['cloud:c_shared', 'Groceries', `Copy from Olga · v1 · 30 kB · used ${await date(-3)}`, 'Ctrl+7'],
      ['cloud:c_mydice', 'Dice', `v2 · 51 kB · used ${await date(-1)}`, 'Ctrl+8'],
      ['builtin:notes', 'Notes', 'Built in · quick notes on all your devices', 'Ctrl+9'],
      ['builtin:timer', 'Timer', 'Built in · focus timer that notifies you', null],
      ['builtin:groceries', 'Groceries', 'Built in · a list to share live', null],
    ];
    const got = await rows(page);
    assert.deepEqual(got.map((r) => [r.open, r.name, r.meta, r.key]), want);
    assert.deepEqual(got.map((r) => r.live), [true, true, false, false, false, false, false, false, false, false, false], 'rooms wear the live mark');
    assert.equal(got[1].icon, `${web.offline}/icons/c_dice/2.svg`, 'a room shows its cartridge\'s icon');
    assert.equal(got[0].icon, null, 'its cartridge has none: the lettered glyph, still marked live');
    assert.equal(got[7].icon, `${web.offline}/v1/cartridges/c_mydice/icon`);
    assert.equal(got[8].icon, 'cartridges/notes/icon.svg');
    assert.equal(got[2].icon, null, 'no icon: the lettered glyph');
    assert.equal(await page.locator('#view > .list:first-of-type > li').nth(2).locator('svg.glyph text').textContent(), 'W');

    const text = await viewText(page);
    assert.match(text, /Being made Habit tracker Waiting for the first publish/);
    assert.match(text, /A cartridge leaves the cloud soon because it hasn't been opened in almost 6 months\. Open it to keep it; it stays on this device either way\./);
    assert.doesNotMatch(text, /Book club|Trip/);
    assert.equal(await page.locator('#view [data-open="cloud:c_habit"]').count(), 0, 'nothing being made opens');
  } finally { await context.close(); }
});

test('a built-in steps aside for the person\'s own copy, by the note or by its name', async () => {
  const carts = (list) => ({ carts: list, rooms: [] });
  const mine = { id: 'c_mine', name: 'Groceries', version: 1, size_bytes: 1 };
  const cases = [
    { name: 'own copy by name', cache: carts([mine]), storage: {}, hidden: true },
    { name: 'a copy with that name', cache: carts([{ ...mine, copied_from: 'c_x' }]), storage: {}, hidden: false },
    { name: 'still being made', cache: carts([{ ...mine, version: 0 }]), storage: {}, hidden: false },
    { name: 'renamed, but noted on this device', cache: carts([{ ...mine, name: 'Shopping', copied_from: 'c_x' }]),
      storage: { 'qb:builtin-cloud:groceries': 'c_mine' }, hidden: true },
    { name: 'noted, but gone from the shelf', cache: carts([]), storage: { 'qb:builtin-cloud:groceries': 'c_mine' }, hidden: false },
  ];
  for (const c of cases) {
    const { page, context } = await shell({ cache: c.cache, storage: c.storage });
    try {
      const builtinShown = await page.locator('#view [data-open="builtin:groceries"]').count();
      assert.equal(builtinShown, c.hidden ? 0 : 1, c.name);
    } finally { await context.close(); }
  }
});

test('leaving soon: within 30 days, past dates included; the note counts them all', async () => {
  const { page, context } = await shell();
  try {
    const cases = [[29, true], [31, false], [-2, true], [null, false]];
    for (const [days, want] of cases) {
      const cart = days === null ? { id: 'c_a' } : { id: 'c_a', leaves_at: new Date(Date.now() + days * DAY).toISOString() };
      assert.equal(await call(page, 'leavingSoon', cart), want, `${days} days`);
    }
    const cache = shelfCache();
    cache.carts.find((c) => c.id === 'c_reading').leaves_at = new Date(Date.now() + 5 * DAY).toISOString();
    cache.carts.find((c) => c.id === 'c_habit').leaves_at = new Date(Date.now() + 5 * DAY).toISOString();
    await stage(page, { carts: cache.carts });
    assert.match(await viewText(page), /3 cartridges leave the cloud soon because they haven't been opened in almost 6 months\. Open them to keep them; they stay on this device either way\./);
  } finally { await context.close(); }
});

test('the linking note: one device besides agents; hidden for good with ×', async () => {
  const two = meRecord({ devices: [{ key: 'ed25519:this', role: 'full' }, { key: 'ed25519:phone', role: 'full' }] });
  const { page, context } = await shell({ me: two });
  try {
    assert.equal(await page.locator('#view .nudge [data-pair]').count(), 0, 'two devices: no note');
    await stage(page, { me: meRecord() }); // one device and an agent
    const nudge = page.locator('#view .nudge', { hasText: 'Use Quillbin on another phone or computer too?' });
    assert.deepEqual(await nudge.locator('button').evaluateAll((b) => b.map((x) => x.textContent)), ['I have a code', 'Show a code here', '×']);
    await nudge.getByRole('button', { name: 'Hide this' }).click();
    assert.equal(await nudge.count(), 0);
    await page.reload();
    await page.evaluate(() => import('./app.js').then((m) => m.started));
    await stage(page, { me: meRecord() });
    assert.equal(await page.locator('#view .nudge [data-pair]').count(), 0, 'stays hidden after a restart');
  } finally { await context.close(); }
});

test('the Shared view: live, waiting and paused rooms, and the plan', async () => {
  const { page, context } = await shell({ hash: '#/shared', me: meRecord() });
  try {
    const live = await rows(page, '#view h2:text("Live rooms") + .list > li');
    assert.deepEqual(live.map((r) => [r.open, r.name, r.meta]), [
      ['room:r_family', 'Family list', '3 people · yours · 2 waiting'],
      ['room:r_poker', 'Poker night', '1 person'],
    ]);
    assert.equal(await page.locator('#view [data-open="room:r_family"] .m b').textContent(), '2 waiting');
    const trip = await call(page, 'fmtDate', shelfCache().rooms[3].delete_after);
    const text = await viewText(page);
    assert.match(text, /Waiting to be let in Book club The owner hasn't let you in yet\./);
    assert.match(text, new RegExp(`Paused Trip The owner's plan ended\\. Read-only until ${trip}\\. Take a copy`));
    assert.equal(await page.locator('#view [data-snapshot="r_trip"]').textContent(), 'Take a copy');
    assert.equal(await page.locator('#view .dot.warn').count(), 1);
    assert.equal(await page.locator('#view .dot.off').count(), 2, 'the paused room and the free plan');
    assert.match(text, /Coming soon/);
    assert.match(text, /Plan Free\. Live and Live Plus, with live rooms, are coming soon\.$/);
    assert.equal(await page.locator('#join-code').getAttribute('placeholder'), 'Invite code, like K7MD-Q2XP');

    const grace = new Date(Date.now() + 3 * DAY).toISOString();
    const plans = [
      [{ plan: 'live', status: 'active' }, /Plan Live$/],
      [{ plan: 'live_plus', status: 'grace', grace_until: grace }, new RegExp(`Plan Live Plus · payment failed, fix it by ${await call(page, 'fmtDate', grace)}$`)],
      [{ plan: 'live', status: 'ended' }, /Plan Free\. Live and Live Plus/],
    ];
    for (const [plan, want] of plans) {
      await stage(page, { me: meRecord({ plan }) });
      assert.match(await viewText(page), want, JSON.stringify(plan));
    }
    await stage(page, { rooms: [], me: meRecord({ plan: { plan: 'live', status: 'active' } }) });
    assert.match(await viewText(page), /No live rooms yet\. Open a cartridge and choose ⋯ → Make a live room\./);
    assert.doesNotMatch(await viewText(page), /Coming soon/);
    await stage(page, { me: null });
    assert.match(await viewText(page), /Opening live rooms is coming soon\. For now, share a copy/);
  } finally { await context.close(); }
});

test('the Me view offline and without a record', async () => {
  const { page, context } = await shell({ hash: '#/me' });
  try {
    const text = await viewText(page);
    const key = await page.evaluate(() => import('./api.js').then((m) => m.fingerprint()));
    assert.match(key, /^[0-9A-F]{4}-[0-9A-F]{4}$/);
    assert.match(text, new RegExp(`Key ${key} Notifications Turn on · Test Runs as Web · linux`));
    assert.match(text, /Your devices Not connected\./);
    assert.match(text, /Plan Free Free includes one cartridge you make, sync across your devices, and changes with your own AI\. Paid plans \(more cartridges, live rooms\), Quillbin AI and AI credits/);
    assert.match(text, new RegExp(`Server ${web.offline.replace(/\./g, '\\.')} · offline$`));
    assert.doesNotMatch(text, /Blocked|Development/);
    assert.deepEqual(await page.locator('#view [data-ext]').evaluateAll((b) => b.map((x) => `${x.textContent} ${x.dataset.ext}`)),
      ['Privacy /privacy', 'Terms /terms', 'Processors /processors', 'For businesses (DPA) /dpa', 'Company /imprint']);
  } finally { await context.close(); }
});

test('the Me view with a record: devices, name and plan', async () => {
  const me = meRecord({ plan: { plan: 'live', status: 'active' } });
  me.ai.available = true;
  const { page, context } = await shell({ hash: '#/me' });
  try {
    // Staged offline, so the view asks nothing of the service.
    await stage(page, { me, online: false });
    const devices = await rows(page, '#view h2:text("Your devices") + .list > li');
    assert.deepEqual(devices.map((d) => [d.name, d.meta.replace(/ · last seen .*/, '')]), [
      ['Laptop · this one', 'Full access'], ['AI agent', 'AI agent · cartridges only'],
    ]);
    assert.deepEqual(await page.locator('#view [data-remove]').evaluateAll((b) => b.map((x) => [x.dataset.remove, x.dataset.name])),
      [['ed25519:agent', 'AI agent']], 'every device but this one can be removed');
    assert.equal(await page.locator('#display-name').inputValue(), 'Ada');
    assert.match(await viewText(page), /Plan Live · active Your data/);
  } finally { await context.close(); }
});

test('a background redraw keeps what the person is typing', async () => {
  const { page, context } = await shell({ hash: '#/shared' });
  try {
    await page.locator('#join-code').fill('K7MD');
    await call(page, 'render');
    assert.equal(await page.locator('#join-code').inputValue(), 'K7MD');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'join-code');
  } finally { await context.close(); }
});

test('clicks: copying to the clipboard and opening a page outside the shell', async () => {
  const { page, context } = await shell({ hash: '#/make' });
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: web.site });
    const copy = page.locator('#view [data-copy]');
    const command = await copy.getAttribute('data-copy');
    assert.equal(command, 'claude mcp add quillbin -- npx -y quillbin-mcp');
    await copy.click();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Copied.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), command);

    await page.evaluate(() => { location.hash = '#/me'; });
    await page.locator('#view [data-ext="/privacy"]').waitFor();
    const [request, popup] = await Promise.all([
      context.waitForEvent('request', (r) => r.url().endsWith('/privacy')),
      context.waitForEvent('page'),
      page.locator('#view [data-ext="/privacy"]').click(),
    ]);
    assert.equal(request.url(), `${web.offline}/privacy`);
    assert.notEqual(popup, page);
    assert.equal(await popup.evaluate(() => window.opener), null, 'no way back to the shell');
  } finally { await context.close(); }
});

/**
 * A service that answers the start-up calls at once and holds GET /v1/blocks until released:
 * a Me view that takes its time.
 */
async function slowBlocksService() {
  const held = [];
  let released = false;
  const service = await loopbackService((req) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/v1/me') return json(200, meRecord());
    if (path === '/v1/cartridges') return json(200, { cartridges: [] });
    if (path === '/v1/rooms') return json(200, { rooms: [] });
    if (path !== '/v1/blocks') return json(404, { error: 'not_found', message: 'No such thing.' });
    const answer = json(200, { blocks: [] });
    return released ? answer : new Promise((resolve) => held.push(() => resolve(answer)));
  });
  return {
    ...service, held,
    release() { released = true; while (held.length) held.shift()(); },
  };
}

test('a slow draw of the Me view does not cover the tab the person moved on to', async () => {
  const slow = await slowBlocksService();
  const { page, context } = await openShell(web.browser, web.site, { api: slow.url, storage: { 'qb:welcomed': '1' } });
  try {
    const meDrawn = page.evaluate(() => { location.hash = '#/me'; return import('./app.js').then((m) => m.render()); });
    await waitUntil(() => slow.held.length, 'the Me view to ask for the blocks');
    await page.evaluate(() => { location.hash = '#/make'; });
    await page.locator('#view h1', { hasText: 'Make a cartridge' }).waitFor();
    slow.release();
    await meDrawn;
    assert.equal(await page.locator('#view h1').textContent(), 'Make a cartridge');
    assert.equal(await page.locator('.tabs .on').textContent(), 'Make');
  } finally { await context.close(); await slow.close(); }
});
