// Timer in Chromium, inside a stand-in shell that answers the bridge from memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSettled, openInFakeShell } from '../lib/fake_shell.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const web = serviceSuite();

const ALERT_ID = 'builtin:timer:timer';

/**
 * Opens Timer with `store` (and device-local `local`) already saved; `clock` installs a fake clock
 * that, once Timer is up, moves only when the test says so.
 */
async function openTimer({ store = {}, local = {}, notify = 'granted', clock = false, width = 1100 } = {}) {
  const { page, context, frame } = await openInFakeShell(web.browser, web.url, 'timer', {
    name: 'Timer', notify, store, local, width, clock,
  });
  await frame.waitForSelector('#digits');
  await page.waitForFunction(() => shell.calls.filter(([m]) => m === 'store.get').length >= 5);
  if (clock) {
    await page.clock.pauseAt(Date.now() + 1000);
    await page.clock.runFor(300);
  } else await bridgeSettled(page, frame);
  const view = () => frame.evaluate(() => ({
    state: document.getElementById('app').dataset.state,
    digits: document.getElementById('digits').textContent,
    status: document.getElementById('status').textContent,
    main: document.getElementById('mainText').textContent,
    hint: document.getElementById('hint').textContent,
    today: document.getElementById('todayText').textContent,
  }));
  const stored = () => page.evaluate(() => Object.fromEntries([...shell.store].map(([k, v]) => [k, JSON.parse(v)])));
  const alerts = () => page.evaluate(() => [...shell.scheduled.values()]);
  return { page, context, frame, view, stored, alerts };
}

const localDay = (ms) => { const d = new Date(ms); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; };

test('start, pause, resume, reset and finishing, with the alert kept in step', async () => {
  const { page, context, frame, view, stored, alerts } = await openTimer({ store: { minutes: 1, label: 'Essay' }, clock: true });
  assert.deepEqual(await view(), { state: 'idle', digits: '01:00', status: 'Essay', main: 'Start', today: 'No focus sessions yet today',
    hint: "Pick a length and start. We'll ask to send you a notification when time's up." });
  await frame.click('#today');
  await frame.press('body', ' ');
  await page.clock.runFor(500);
  // Each step below ends a few bridge round trips after the key: wait for its last call.
  await page.waitForFunction(() => shell.local.has('notify'));
  let v = await view();
  assert.equal(v.state, 'running');
  assert.equal(v.main, 'Pause');
  assert.equal(v.hint, "We'll notify you when time's up, even if the app is closed.");
  const s = await stored();
  assert.equal(typeof s.endsAt, 'string');
  assert.deepEqual(await alerts(), [{ id: ALERT_ID, at: s.endsAt, title: "Time's up", body: 'Essay · 1 min done.', cart: 'builtin:timer' }]);
  assert.deepEqual(await page.evaluate(() => [JSON.parse(shell.local.get('notify')), shell.store.has('notify')]), ['on', false]);

  await frame.click('.chip[data-min="5"]', { force: true }); // dimmed, yet clickable
  assert.deepEqual((await stored()).minutes, 1, 'the length is locked while running');

  await page.clock.runFor(20000);
  await frame.press('body', ' ');
  await page.clock.runFor(300);
  await page.waitForFunction(() => shell.scheduled.size === 0);
  v = await view();
  assert.deepEqual([v.state, v.status, v.digits, v.main], ['paused', 'Paused', '00:40', 'Resume']);
  const paused = await stored();
  assert.equal(paused.endsAt, undefined);
  assert.ok(Math.abs(paused.pausedLeft - 39.5) <= 0.6, `pausedLeft ${paused.pausedLeft}`);
  assert.deepEqual(await alerts(), []);

  await page.clock.runFor(60000);   // paused: nothing moves
  await frame.press('body', ' ');
  await page.clock.runFor(300);
  await page.waitForFunction(() => shell.scheduled.size === 1);
  assert.equal((await view()).state, 'running');
  assert.equal((await alerts()).length, 1);
  await page.clock.runFor(41000);
  await page.waitForFunction(() => !shell.store.has('endsAt'));
  v = await view();
  assert.deepEqual([v.state, v.digits, v.status, v.main, v.today], ['done', 'Done', '1 min of focus', 'Start again', 'Today 1 session · 1 min']);
  const after = await stored();
  assert.equal(after.endsAt, undefined);
  assert.match(after.today.last, /^\d{4}-\d\d-\d\dT/);
  assert.deepEqual(after.today, { date: localDay(Date.parse(after.today.last)), sessions: 1, minutes: 1, last: after.today.last });
  assert.equal((await alerts()).length, 1, 'the alert for the end is left for the shell to show');

  await frame.press('body', 'r');
  await page.clock.runFor(300);
  assert.equal((await view()).state, 'idle');
  await context.close();
});

test('refused notifications: the hint says so and the timer still ends on screen', async () => {
  const { page, context, frame, view } = await openTimer({ store: { minutes: 1 }, notify: 'denied', clock: true });
  await frame.click('#main');
  await page.clock.runFor(500);
  await page.waitForFunction(() => shell.local.has('notify'));
  assert.equal((await view()).hint, 'Notifications are off for Timer, so the alert will only show here.');
  assert.equal(await page.evaluate(() => JSON.parse(shell.local.get('notify'))), 'off');
  await page.clock.runFor(61000);
  assert.equal((await view()).state, 'done');
  await context.close();
});

test('another device starts, pauses, resumes and ends the timer', async () => {
  const endsAt = new Date(Date.now() + 10 * 60000 + 30000).toISOString();
  const { page, context, frame, view, alerts } = await openTimer({ store: { endsAt, minutes: 25 }, local: { notify: 'on' } });
  let v = await view();
  assert.equal(v.state, 'running');
  assert.match(v.digits, /^10:(2\d|30)$/);
  assert.deepEqual((await alerts()).map((a) => a.at), [endsAt], 'this device sets its own alert for the same end');

  await page.evaluate(() => shell.remote({ pausedLeft: 300, endsAt: undefined }));
  await frame.waitForFunction(() => document.getElementById('app').dataset.state === 'paused');
  v = await view();
  assert.deepEqual([v.digits, v.status, v.hint], ['05:00', 'Paused', "Paused on all your devices. Resume when you're ready."]);
  await page.waitForFunction(() => shell.scheduled.size === 0);

  const again = new Date(Date.now() + 300000).toISOString();
  await page.evaluate((again) => shell.remote({ pausedLeft: undefined, endsAt: again }), again);
  await frame.waitForFunction(() => document.getElementById('app').dataset.state === 'running');
  await page.waitForFunction((again) => [...shell.scheduled.values()].some((a) => a.at === again), again);

  // It ends on the other device: that one removes "endsAt" right at the end.
  const soon = new Date(Date.now() + 1000).toISOString();
  await page.evaluate((soon) => shell.remote({ endsAt: soon }), soon);
  await frame.waitForFunction(() => document.getElementById('app').dataset.state === 'running');
  await page.evaluate(() => shell.remote({ endsAt: undefined }));
  await frame.waitForFunction(() => document.getElementById('app').dataset.state === 'done');
  assert.equal((await view()).digits, 'Done');
  await context.close();
});

test('a timer that ran out while closed counts once; "Done" shows only within 10 minutes', async () => {
  for (const [agoMin, state] of [[5, 'done'], [20, 'idle']]) {
    const end = new Date(Date.now() - agoMin * 60000).toISOString();
    const { page, context, view, stored } = await openTimer({ store: { endsAt: end, minutes: 15 } });
    assert.equal((await view()).state, state, `${agoMin} minutes ago`);
    await page.waitForFunction(() => !shell.store.has('endsAt') && shell.store.has('today'));
    const { today } = await stored();
    assert.deepEqual(today, { date: localDay(Date.parse(end)), sessions: 1, minutes: 15, last: end });
    await context.close();
  }
  // The other device already counted this end: the same `last` is not counted again.
  const end = new Date(Date.now() - 60000).toISOString();
  const today = { date: localDay(Date.parse(end)), sessions: 3, minutes: 60, last: end };
  const { page, context, stored } = await openTimer({ store: { endsAt: end, minutes: 15, today } });
  await page.waitForFunction(() => !shell.store.has('endsAt'));
  assert.deepEqual((await stored()).today, today);
  await context.close();
});

test('the custom length: stepper clamps, empty means 25, long lengths show hours; Space in the label types', async () => {
  const { page, context, frame, view, stored } = await openTimer({ store: { minutes: 2 } });
  await frame.click('#custom');
  assert.equal(await frame.inputValue('#amount'), '2');
  for (let i = 0; i < 3; i++) await frame.click('#less');
  assert.equal(await frame.inputValue('#amount'), '1');
  await frame.fill('#amount', '178');
  await frame.press('#amount', 'Shift+ArrowUp');
  assert.equal(await frame.inputValue('#amount'), '180');
  await frame.fill('#amount', '');
  await frame.click('#set');
  // The cartridge's write reaches the shell's store a message later than the click returns.
  await page.waitForFunction(() => shell.store.get('minutes') !== '2');
  assert.equal((await stored()).minutes, 25);
  await frame.click('#custom');
  await frame.fill('#amount', '90');
  await frame.press('#amount', 'Enter');
  let v = await view();
  assert.equal(v.digits, '1:30:00');
  assert.equal(await frame.getAttribute('#digits', 'class'), 'long');
  assert.equal(await frame.textContent('#customText'), '1h 30 min');

  await frame.click('#label');
  await frame.type('#label', 'Deep work');
  assert.equal((await view()).state, 'idle', 'Space in the label types a space');
  assert.equal((await view()).status, 'Deep work');
  await frame.press('#label', 'Enter');
  await page.waitForFunction(() => shell.get('label') === 'Deep work');

  await frame.focus('.chip[data-min="15"]');
  await frame.press('.chip[data-min="15"]', ' ');
  v = await view();
  assert.deepEqual([v.state, v.digits], ['idle', '15:00']);

  await frame.click('#main');
  await frame.click('#custom', { force: true });
  assert.equal(await frame.evaluate(() => document.getElementById('sheet').open), false, 'no dialog while running');
  await context.close();
});

test('stand-alone from a static server, Timer runs and keeps its length', async () => {
  const context = await web.browser.newContext({ viewport: { width: 390, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${web.url}/app/cartridges/timer/index.html`);
  await page.click('.chip[data-min="15"]');
  await page.click('#main');
  await page.waitForFunction(() => document.getElementById('app').dataset.state === 'running');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('app').dataset.state === 'running');
  assert.match(await page.textContent('#digits'), /^1[45]:\d\d$/);
  await context.close();
});
