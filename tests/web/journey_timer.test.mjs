// One person's Timer on two devices: two Chromium contexts (two keys) linked to one person on the
// real service, Timer open on both from the shelf. What one does reaches the other through the
// shell's own sync (its debounce and its interval), so each step waits for up to a few seconds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serviceSuite } from '../lib/page_suite.mjs';
import { linkDevices, openDevice, openInSlot, personOf } from '../lib/linked_pair.mjs';

// Both devices have allowed Timer's alerts before, so each keeps its own alert in step.
const ALERTS_ON = { 'qb:perm:builtin:timer:notify': 'granted', 'qb:local:builtin:timer:notify': '"on"' };
const TIMER_READY = 'typeof loop !== "undefined" && loop !== null';
const ALERT_ID = 'builtin:timer:timer';
const ARRIVAL = { timeout: 15000 };

const web = serviceSuite();

const view = (frame) => frame.evaluate(() => ({
  state: document.getElementById('app').dataset.state,
  digits: document.getElementById('digits').textContent,
  status: document.getElementById('status').textContent,
  hint: document.getElementById('hint').textContent,
}));
const seconds = (digits) => digits.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
/**
 * The end that a running dial shows: the clock of the moment it was read plus the digits. The
 * Timer draws afresh first, so a busy machine that reads the two devices a while apart still
 * compares like with like; the digits round up to whole seconds, so two readings of one end
 * lie at most a second apart.
 */
const shownEnd = (frame) => frame.evaluate(() => {
  draw();
  const digits = document.getElementById('digits').textContent;
  return Date.now() + digits.split(':').reduce((sum, part) => sum * 60 + Number(part), 0) * 1000;
});
const stateIs = (frame, st) => frame.waitForFunction((s) => document.getElementById('app').dataset.state === s, st, ARRIVAL);
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(`qb:store:builtin:timer:${k}`)), key);
const alerts = (page) => page.evaluate((id) => (JSON.parse(localStorage.getItem('qb:scheduled')) || []).filter((e) => e.id === id), ALERT_ID);

test('a timer started on one device runs on the other; pausing there pauses it here', async () => {
  const a = await openDevice(web.browser, web.server, ALERTS_ON);
  const b = await openDevice(web.browser, web.server, ALERTS_ON);
  try {
    await linkDevices(a, b);
    assert.equal(await personOf(b.page), await personOf(a.page));

    const timerA = await openInSlot(a.page, 'builtin', 'timer', TIMER_READY);
    const timerB = await openInSlot(b.page, 'builtin', 'timer', TIMER_READY);
    assert.deepEqual([(await view(timerA)).state, (await view(timerB)).state], ['idle', 'idle']);

    await timerA.click('#main');
    await stateIs(timerA, 'running');
    await stateIs(timerB, 'running');
    const [endA, endB] = await Promise.all([shownEnd(timerA), shownEnd(timerB)]);
    assert.ok(Math.abs(endA - endB) <= 1000, `the dials show ends ${endA - endB} ms apart`);
    const [va, vb] = await Promise.all([view(timerA), view(timerB)]);
    assert.ok(seconds(vb.digits) > 24 * 60, vb.digits);
    assert.equal(vb.status, va.status, 'both say when it ends');
    const endsAt = await stored(a.page, 'endsAt');
    assert.equal(await stored(b.page, 'endsAt'), endsAt);
    // The other device sets its own alert for the same end.
    await b.page.waitForFunction((id) => (JSON.parse(localStorage.getItem('qb:scheduled')) || []).some((e) => e.id === id), ALERT_ID, ARRIVAL);
    assert.deepEqual((await alerts(b.page)).map((e) => e.at), [endsAt]);
    assert.deepEqual((await alerts(a.page)).map((e) => e.at), [endsAt]);

    await timerB.click('#main');
    await stateIs(timerB, 'paused');
    await stateIs(timerA, 'paused');
    const [pa, pb] = await Promise.all([view(timerA), view(timerB)]);
    assert.equal(pa.digits, pb.digits, 'the same time is left on both');
    assert.deepEqual([pa.status, pa.hint], ['Paused', "Paused on all your devices. Resume when you're ready."]);
    assert.equal(await stored(a.page, 'endsAt'), null);
    assert.equal(await stored(a.page, 'pausedLeft'), await stored(b.page, 'pausedLeft'));
    await a.page.waitForFunction((id) => !(JSON.parse(localStorage.getItem('qb:scheduled')) || []).some((e) => e.id === id), ALERT_ID, ARRIVAL);
    assert.deepEqual(await alerts(b.page), []);

    // Paused: the digits stay put on both.
    await a.page.waitForTimeout(1200);
    assert.equal((await view(timerA)).digits, pa.digits);
    assert.equal((await view(timerB)).digits, pb.digits);

    // Resumed where it was paused, it runs on both again and both alerts follow the new end.
    await timerA.click('#main');
    await stateIs(timerB, 'running');
    const resumedAt = await stored(a.page, 'endsAt');
    assert.equal(await stored(b.page, 'endsAt'), resumedAt);
    await b.page.waitForFunction(([id, at]) => (JSON.parse(localStorage.getItem('qb:scheduled')) || []).some((e) => e.id === id && e.at === at), [ALERT_ID, resumedAt], ARRIVAL);
    const [resumedEndA, resumedEndB] = await Promise.all([shownEnd(timerA), shownEnd(timerB)]);
    assert.ok(Math.abs(resumedEndA - resumedEndB) <= 1000, `the dials show ends ${resumedEndA - resumedEndB} ms apart`);
    assert.ok(seconds((await view(timerB)).digits) <= seconds(pb.digits), 'it goes on from where it was paused');
    assert.deepEqual([...a.errors, ...b.errors], []);
  } finally {
    await a.context.close();
    await b.context.close();
  }
});
