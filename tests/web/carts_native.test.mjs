// native.js in Chromium with a controlled clock: scheduling, the long-wait cap, restoring at
// start, permissions through the browser and through the desktop bridge, hashId and haptic.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { servePages } from '../lib/fixture_pages.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const PAGE = `<!doctype html><meta charset="utf-8"><title>native</title><script type="module">
  import * as native from './native.js';
  window.native = native;
  window.loaded = true;
</script>`;
const T0 = Date.parse('2030-03-01T12:00:00.000Z');
const MIN = 60000;
const DAY = 24 * 60 * MIN;

const web = serviceSuite({ full: true });

/** Records every notification the page shows: the browser's own (wrapped) or the bridge's. */
function recorder({ bridge }) {
  window.shown = [];
  if (bridge) {
    window.quillbinNative = { notification: {
      granted: bridge.granted,
      async isPermissionGranted() { return this.granted; },
      async requestPermission() { return bridge.answer; },
      sendNotification(n) { window.shown.push({ via: 'bridge', ...n, t: Date.now() }); },
    } };
  }
  if (typeof Notification !== 'undefined') {
    const Real = Notification;
    window.Notification = class extends Real {
      constructor(title, opts) { super(title, opts); window.shown.push({ via: 'web', title, body: opts.body, icon: opts.icon, t: Date.now() }); }
    };
  }
  window.vibrations = [];
  navigator.vibrate = (ms) => { window.vibrations.push(ms); return true; };
}

async function openPage({ grant = true, bridge = null, scheduled = null } = {}) {
  const context = await web.browser.newContext();
  await servePages(context, web.url, { '/app/__native.html': PAGE });
  if (grant) await context.grantPermissions(['notifications'], { origin: web.url });
  const page = await context.newPage();
  await page.clock.install({ time: T0 - 10000 });
  await page.addInitScript(recorder, { bridge });
  if (scheduled) {
    await page.addInitScript((list) => { if (!sessionStorage.seeded) { localStorage.setItem('qb:scheduled', JSON.stringify(list)); sessionStorage.seeded = 1; } }, scheduled);
  }
  await page.goto(`${web.url}/app/__native.html`);
  await page.waitForFunction(() => window.loaded);
  await page.clock.pauseAt(T0); // from here on time moves only when a test says so
  return { page, context };
}

const list = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('qb:scheduled') || '[]'));
const shown = (page) => page.evaluate(() => window.shown.map(({ via, title, body, t }) => ({ via, title, body, t })));

test('hashId and haptic', async () => {
  const { page, context } = await openPage();
  const r = await page.evaluate(() => {
    const out = { abc: native.hashId('abc'), empty: native.hashId(''), heavy: native.haptic('heavy'), light: native.haptic() };
    out.vibrations = [...window.vibrations];
    delete Navigator.prototype.vibrate; navigator.vibrate = undefined;
    out.without = native.haptic('heavy');
    const long = native.hashId('builtin:timer:' + 'x'.repeat(40));
    out.longInRange = Number.isInteger(long) && long >= 0 && long <= 2147483648;
    return out;
  });
  assert.deepEqual(r, { abc: 96354, empty: 0, heavy: true, light: true, vibrations: [30, 10], without: true, longInRange: true });
  await context.close();
});

test('a time 30 days ahead waits past the longest page timer, then fires at its time', async () => {
  const { page, context } = await openPage();
  const at = new Date(T0 + 30 * DAY).toISOString();
  const r = await page.evaluate((at) => native.scheduleNotification({ id: 'long', at, title: 'Later', cart: 'builtin:timer' }), at);
  assert.deepEqual(r, { id: 'long', at });
  await page.clock.runFor(2147483647 + 1000);     // the capped wait ends: re-armed, nothing shown
  assert.deepEqual(await shown(page), []);
  assert.equal((await list(page)).length, 1);
  await page.clock.runFor(30 * DAY - 2147483647 - 3000);
  assert.deepEqual(await shown(page), []);
  await page.clock.runFor(2000);
  assert.deepEqual(await shown(page), [{ via: 'web', title: 'Later', body: '', t: T0 + 30 * DAY }]);
  assert.deepEqual(await list(page), []);
  await context.close();
});

test('scheduling: a past time fires at once, the same id twice keeps the second, cancel, bad times', async () => {
  const { page, context } = await openPage();
  const past = await page.evaluate((t) => native.scheduleNotification({ at: new Date(t).toISOString(), title: 'Missed', body: 'b' }), T0 - 5000);
  assert.match(past.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await page.clock.runFor(1);
  assert.deepEqual(await shown(page), [{ via: 'web', title: 'Missed', body: 'b', t: T0 }]);
  assert.deepEqual(await list(page), []);

  await page.evaluate((t) => Promise.all([
    native.scheduleNotification({ id: 'x', at: new Date(t + 60000).toISOString(), title: 'First', cart: 'a' }),
    native.scheduleNotification({ id: 'x', at: new Date(t + 120000).toISOString(), title: 'Second', body: 'two', cart: 'a' }),
    native.scheduleNotification({ id: 'gone', at: new Date(t + 90000).toISOString(), title: 'Cancelled', cart: 'a' }),
  ]), T0 + 1);
  assert.deepEqual((await list(page)).map((e) => [e.id, e.title]), [['x', 'Second'], ['gone', 'Cancelled']]);
  await page.evaluate(() => native.cancelNotification('gone'));
  await page.clock.runFor(5 * MIN);
  assert.deepEqual((await shown(page)).slice(1).map((s) => [s.title, s.body, s.t]), [['Second', 'two', T0 + 1 + 120000]]);

  for (const at of ['tomorrow', '', null, 1700000000000]) {
    const err = await page.evaluate((at) => native.scheduleNotification({ id: 'bad', at, title: 't' }).then(() => null, (e) => e.message), at);
    assert.equal(err, '`at` must be an RFC 3339 time.', `at = ${at}`);
  }
  assert.deepEqual(await list(page), []);
  await context.close();
});

test('scheduledFor lists only the cartridge\'s entries still to come', async () => {
  const { page, context } = await openPage();
  const ids = await page.evaluate((t) => {
    const iso = (d) => new Date(t + d).toISOString();
    localStorage.setItem('qb:scheduled', JSON.stringify([
      { id: 'a:1', at: iso(60000), title: '1', body: '', cart: 'a' },
      { id: 'b:1', at: iso(60000), title: '2', body: '', cart: 'b' },
      { id: 'a:old', at: iso(-1000), title: '3', body: '', cart: 'a' },
      { id: 'a:2', at: iso(30000), title: '4', body: '', cart: 'a' },
    ]));
    return native.scheduledFor('a').map((e) => e.id);
  }, T0);
  assert.deepEqual(ids, ['a:1', 'a:2']);
  await context.close();
});

test('restoring at start: 30 minutes late shows, 2 hours late is dropped, 5 minutes ahead is armed', async () => {
  const iso = (d) => new Date(T0 + d).toISOString();
  const { page, context } = await openPage({ scheduled: [
    { id: 'late', at: iso(-30 * MIN), title: 'Half an hour late', body: '' },
    { id: 'old', at: iso(-120 * MIN), title: 'Two hours late', body: '' },
    { id: 'soon', at: iso(5 * MIN), title: 'Soon', body: 's', cart: 'builtin:timer' },
    { id: 'junk', at: 'not a time', title: 'Junk', body: '' },
  ] });
  await page.evaluate(() => native.restoreScheduled());
  await page.clock.runFor(1);
  assert.deepEqual((await shown(page)).map((s) => s.title), ['Half an hour late']);
  assert.deepEqual((await list(page)).map((e) => e.id), ['soon']);
  await page.clock.runFor(5 * MIN);
  assert.deepEqual((await shown(page)).map((s) => [s.title, s.t]), [['Half an hour late', T0], ['Soon', T0 + 5 * MIN]]);
  assert.deepEqual(await list(page), []);
  await context.close();
});

test('the browser\'s permission: granted shows with the icon, refused shows nothing', async () => {
  const { page, context } = await openPage();
  assert.equal(await page.evaluate(() => native.notificationPermission()), 'granted');
  assert.equal(await page.evaluate(() => native.showNotification({ title: 'Hi' })), true);
  assert.deepEqual(await page.evaluate(() => window.shown.map((s) => [s.title, s.body, s.icon])), [['Hi', '', 'mark.svg']]);
  await context.close();

  const refused = await openPage({ grant: false });
  await refused.context.clearPermissions();
  const r = await refused.page.evaluate(async () => {
    Object.defineProperty(Notification, 'permission', { get: () => 'denied' });
    Notification.requestPermission = async () => 'denied';
    const at = new Date(Date.now()).toISOString();
    await native.scheduleNotification({ id: 'p', at, title: 'Refused' });
    return { state: await native.notificationPermission(), shown: await native.showNotification({ title: 'No' }) };
  });
  await refused.page.clock.runFor(10);
  assert.deepEqual(r, { state: 'denied', shown: false });
  assert.deepEqual(await shown(refused.page), []);
  assert.deepEqual(await list(refused.page), [], 'a refused scheduled notification leaves the list');
  await refused.context.close();
});

test('inside the desktop program notifications go through the native bridge', async () => {
  const { page, context } = await openPage({ bridge: { granted: true, answer: 'granted' } });
  const r = await page.evaluate(async () => ({
    state: await native.notificationPermission(),
    asked: await native.requestNotificationPermission(),
    shown: await native.showNotification({ title: 'Desk', body: 'top' }),
  }));
  assert.deepEqual(r, { state: 'granted', asked: 'granted', shown: true });
  assert.deepEqual((await shown(page)).map(({ via, title, body }) => ({ via, title, body })), [{ via: 'bridge', title: 'Desk', body: 'top' }]);
  await context.close();

  const off = await openPage({ bridge: { granted: false, answer: 'prompt' } });
  const s = await off.page.evaluate(async () => ({
    state: await native.notificationPermission(),
    asked: await native.requestNotificationPermission(),
    shown: await native.showNotification({ title: 'x' }),
  }));
  assert.deepEqual(s, { state: 'default', asked: 'prompt', shown: false });
  assert.deepEqual(await shown(off.page), []);
  await off.context.close();
});
