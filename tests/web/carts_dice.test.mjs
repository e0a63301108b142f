// Dice in Chromium, inside the stand-in shell: throws, kept dice, recent rolls, the stored count,
// and one person's end of a room (the stand-in holds the room's "roll" key).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openInFakeShell } from '../lib/fake_shell.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const web = serviceSuite();

/** Opens Dice with `store` stored, alone or in a stand-in room, once its start is done. */
async function openDice({ store = {}, room, width = 1100 } = {}) {
  const { page, context, frame } = await openInFakeShell(web.browser, web.url, 'dice', {
    name: 'Dice', store, width, room: room && { people: [], items: {}, ...room },
  });
  // The start's last read reached the shell; one more round trip after it and the start is drawn.
  await page.waitForFunction((last) => shell.calls.some(([m, p]) => m === last[0] && (!last[1] || p.key === last[1])),
    room ? ['room.people'] : ['store.get', 'history']);
  await frame.evaluate(() => blank.store.keys());
  await frame.click('#total'); // the keyboard goes to the cartridge's frame
  const table = () => frame.evaluate(() => ({
    faces: [...document.querySelectorAll('#dice .die')].map((d) => Number(d.dataset.face)),
    kept: [...document.querySelectorAll('#dice .die')].map((d) => d.classList.contains('kept')),
    total: document.getElementById('total').textContent,
  }));
  /** Throws and waits until the dice have landed and the result is drawn. */
  const throwDice = async () => {
    await frame.click('#roll');
    await frame.waitForFunction(() => !document.getElementById('result').classList.contains('hide'));
  };
  return { page, context, frame, table, throwDice };
}

test('a throw shows as many faces as dice, each 1 to 6, and never uses bytes from 252 up', async () => {
  const d = await openDice({ store: { settings: { count: 3 } } });
  // Bytes 252..255 must be drawn again; 0, 5 and 251 give 1, 6 and 6.
  await d.frame.evaluate(() => {
    const bytes = [252, 253, 254, 255, 0, 5, 251];
    crypto.getRandomValues = (a) => { a[0] = bytes.length ? bytes.shift() : 1; return a; };
  });
  await d.frame.press('body', 'Space');
  await d.frame.waitForFunction(() => document.getElementById('total').textContent === '13');
  assert.deepEqual((await d.table()).faces, [1, 6, 6]);
  await d.frame.evaluate(() => { delete crypto.getRandomValues; });
  for (const n of [1, 6, 4]) {
    await d.frame.press('body', String(n));
    for (let i = 0; i < 5; i++) {
      await d.throwDice();
      const { faces, total } = await d.table();
      assert.equal(faces.length, n);
      assert.ok(faces.every((f) => Number.isInteger(f) && f >= 1 && f <= 6), String(faces));
      assert.equal(Number(total), faces.reduce((a, b) => a + b));
    }
  }
  const stored = await d.page.evaluate(() => shell.get('history'));
  assert.deepEqual(stored.slice(0, 1).map((r) => [r.values.length, r.by, r.byName]), [[4, 'local', 'You']]);
  assert.deepEqual(await d.page.evaluate(() => shell.get('settings')), { count: 4 });
  await d.context.close();
});

test('kept dice keep their faces through a throw; all kept means a full throw; a digit releases them', async () => {
  const d = await openDice({ store: { settings: { count: 3 } } });
  await d.throwDice();
  const before = (await d.table()).faces;
  await d.frame.click('#dice .die >> nth=0');
  await d.frame.click('#dice .die >> nth=2');
  assert.equal(await d.frame.textContent('#roll'), 'Roll 1');
  assert.equal(await d.frame.getAttribute('#dice .die >> nth=0', 'aria-label'), `Die 1: ${before[0]}, kept. Tap to roll it again.`);
  await d.frame.evaluate(() => { crypto.getRandomValues = (a) => { a[0] = 2; return a; }; }); // face 3
  await d.throwDice();
  let t = await d.table();
  assert.deepEqual(t.faces, [before[0], 3, before[2]]);
  assert.deepEqual(t.kept, [true, false, true]);

  await d.frame.click('#dice .die >> nth=1');
  assert.equal(await d.frame.textContent('#roll'), 'Roll all');
  await d.frame.evaluate(() => { crypto.getRandomValues = (a) => { a[0] = 3; return a; }; }); // face 4
  await d.throwDice();
  t = await d.table();
  assert.deepEqual([t.faces, t.kept], [[4, 4, 4], [false, false, false]]);

  await d.frame.click('#dice .die >> nth=0');
  await d.frame.press('body', '3');
  await d.frame.press('body', '5');
  t = await d.table();
  assert.deepEqual([t.faces, t.kept, t.total], [[5, 3, 6, 2, 4], [false, false, false, false, false], 'Ready to roll']);
  assert.equal(await d.frame.isDisabled('#dice .die >> nth=0'), true);
  await d.context.close();
});

test('recent rolls: newest first, one per throw, 30 kept and 12 shown', async () => {
  const d = await openDice({ width: 1100 });
  for (let i = 0; i < 40; i++) {
    await d.frame.press('body', 'Space');
    await d.frame.waitForFunction((i) => document.getElementById('list').childElementCount === Math.min(i + 1, 12), i);
  }
  const stored = await d.page.evaluate(() => shell.get('history'));
  assert.equal(stored.length, 30);
  assert.equal(new Set(stored.map((r) => r.at)).size, 30, 'every throw is its own roll');
  assert.ok(stored.every((r, i) => i === 0 || r.at < stored[i - 1].at), 'newest first');
  assert.equal(await d.frame.locator('#list li').count(), 12);
  assert.equal(await d.frame.locator('#list li.newest').count(), 1);
  await d.context.close();
});

test('the stored count and history are read defensively', async () => {
  const cases = [[{ count: 9 }, 6], [{ count: -3 }, 1], [undefined, 2], [{ count: 'many' }, 2], [{ count: 0 }, 2]];
  for (const [settings, n] of cases) {
    const d = await openDice({ store: settings === undefined ? {} : { settings } });
    assert.equal((await d.table()).faces.length, n, JSON.stringify(settings));
    await d.context.close();
  }
  // A history merged from two devices: out of order, one roll twice, and junk.
  const roll = (values, at) => ({ values, by: 'local', byName: 'You', at });
  const history = [roll([1, 1], '2026-01-01T00:00:00.000Z'), 'junk', { values: 'x' }, { values: [9] },
    roll([2, 4], '2026-01-03T00:00:00.000Z'), roll([3, 3], '2026-01-02T00:00:00.000Z'), roll([2, 4], '2026-01-03T00:00:00.000Z')];
  const d = await openDice({ store: { history } });
  assert.deepEqual(await d.table(), { faces: [2, 4], kept: [false, false], total: '6' });
  assert.deepEqual(await d.frame.$$eval('#list .sum', (els) => els.map((e) => e.textContent)), ['6', '6', '2']);
  await d.context.close();
});

test('in a room: a throw goes to the room, comes back once, and another person\'s roll takes the table', async () => {
  const d = await openDice({ room: { people: [{ id: 'p2', name: 'Ana Lima' }] } });
  assert.equal(await d.frame.textContent('#empty'), 'Rolls in this room will show up here.');
  assert.match(await d.frame.textContent('#room'), /Live.*With Ana.*Invite/);
  // Nothing to keep yet: the dice can't be pressed.
  assert.equal(await d.frame.isDisabled('#dice .die >> nth=0'), true);
  await d.frame.click('#dice .die >> nth=0', { force: true });
  await d.throwDice();
  const mine = await d.page.evaluate(() => shell.room.items.roll);
  assert.deepEqual([mine.by, mine.values.length], ['local', 2]);
  assert.match(await d.frame.textContent('#sub'), /^YYou rolled · \d \+ \d$/);
  // The room echoes the throw: listed once, not thrown again.
  await d.page.evaluate((roll) => shell.emit('room.change', { ev: 'change', key: 'roll', value: roll }), mine);
  assert.equal(await d.frame.locator('#list li').count(), 1);
  assert.equal(await d.frame.evaluate(() => document.getElementById('result').classList.contains('hide')), false);

  await d.frame.click('#dice .die >> nth=0');
  const theirs = { values: [6, 6, 1, 2], by: 'p2', byName: 'Ana Lima', at: new Date().toISOString() };
  await d.page.evaluate((roll) => shell.emit('room.change', { ev: 'change', key: 'roll', value: roll }), theirs);
  await d.frame.waitForFunction(() => document.getElementById('total').textContent === '15');
  const t = await d.table();
  assert.deepEqual([t.faces, t.kept], [[6, 6, 1, 2], [false, false, false, false]]);
  assert.equal(await d.frame.textContent('#sub'), 'ALAna rolled · 6 + 6 + 1 + 2');
  assert.match(await d.frame.textContent('#say'), /^Ana rolled 6, 6, 1, and 2\. Total 15\.$/);
  assert.equal(await d.frame.locator('#list li').count(), 2);

  await d.page.evaluate(() => shell.emit('room.status', { ev: 'status', status: 'offline' }));
  await d.frame.waitForFunction(() => document.getElementById('room').textContent.includes('Reconnecting…'));
  await d.page.evaluate(() => shell.emit('room.sync', { items: {}, people: [] }));
  await d.frame.waitForFunction(() => /Live.*Waiting for friends to join/.test(document.getElementById('room').textContent));
  await d.context.close();
});

test('outside the shell, "Roll together" says to open Dice in Quillbin', async () => {
  const context = await web.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${web.url}/app/cartridges/dice/index.html`);
  await page.click('#room [data-action="create"]');
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.equal(await page.textContent('#toast'), 'Open Dice in Quillbin to roll together.');
  await context.close();
});
