// Groceries in Chromium, inside the stand-in shell: the private list in the synced store, and
// one person's end of a room (the stand-in holds the room; two people meet in rooms_*.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openInFakeShell } from '../lib/fake_shell.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const web = serviceSuite();

const item = (name, at, extra = {}) => ({ name, done: false, at, by: 'local', byName: 'You', ...extra });

/** Opens Groceries with `items` stored (alone) or held by the room (`room`), once it has drawn them. */
async function openGroceries({ items, room, local = {}, width = 1100, clock = false, me } = {}) {
  const { page, context, frame } = await openInFakeShell(web.browser, web.url, 'groceries', {
    name: 'Groceries', store: items === undefined ? {} : { items }, local, width, clock, me,
    room: room && { people: [], items: {}, ...room },
  });
  // Asked while the frame may still be loading its page: a missing element means "not yet".
  await frame.waitForFunction(() => (document.getElementById('sub')?.textContent ?? '') !== '');
  const lists = () => frame.evaluate(() => ['todo', 'got'].map((id) =>
    [...document.querySelectorAll(`#${id} .row:not(.leaving) .name`)].map((e) => e.textContent)));
  const stored = () => page.evaluate(() => shell.get('items'));
  const roomItems = () => page.evaluate(() => shell.room.items);
  const notice = () => frame.evaluate(() => (document.getElementById('toast').hidden ? null : document.getElementById('toastMsg').textContent));
  const add = async (text) => { await frame.fill('#item', text); await frame.press('#item', 'Enter'); };
  return { page, context, frame, lists, stored, roomItems, notice, add };
}

/** Waits until `read()` deep-equals `want`, failing with the last value seen. */
async function until(read, want, what) {
  let last;
  for (const end = Date.now() + 5000; Date.now() < end;) {
    last = await read();
    try { assert.deepEqual(last, want); return; } catch { await new Promise((r) => setTimeout(r, 25)); }
  }
  assert.deepEqual(last, want, what);
}

test('names: whitespace collapsed, at most 120 characters, a blank one adds nothing', async () => {
  const g = await openGroceries({ items: {} });
  await g.add('   ');
  await g.add('  oat \t  milk  ');
  await g.add('x'.repeat(130));
  await until(async () => Object.values(await g.stored() || {}).map((i) => i.name).sort(),
    ['oat milk', 'x'.repeat(120)]);
  const rec = Object.entries(await g.stored()).find(([, i]) => i.name === 'oat milk');
  assert.match(rec[0], /^item:[0-9a-f-]{36}$/);
  assert.equal(rec[1].done, false);
  assert.deepEqual([rec[1].by, rec[1].byName], ['local', 'You']);
  assert.ok(Date.parse(rec[1].at) > Date.now() - 60000);
  assert.equal(await g.frame.evaluate(() => document.activeElement.id), 'item', 'the field keeps the focus');
  assert.equal(await g.frame.evaluate(() => document.getElementById('addbtn').classList.contains('idle')), true);
  await g.context.close();
});

test('adding a name that exists puts a ticked one back, or says it is already there', async () => {
  const g = await openGroceries({ items: {
    'item:a': item('Milk', '2026-01-01T10:00:00.000Z', { done: true }),
    'item:b': item('Bread', '2026-01-01T10:01:00.000Z'),
  } });
  await g.add('  milk ');
  await until(g.lists, [['Milk', 'Bread'], []]);
  assert.equal(await g.notice(), 'Milk is back on the list');
  await g.add('BREAD');
  assert.equal(await g.notice(), 'Bread is already on the list');
  assert.deepEqual(Object.keys(await g.stored()).sort(), ['item:a', 'item:b'], 'no second item');
  assert.equal((await g.stored())['item:a'].at, '2026-01-01T10:00:00.000Z');
  await g.context.close();
});

test('ticking moves an item to the basket and back to its place; clearing the basket can be undone', async () => {
  const items = {
    'item:a': item('Apples', '2026-01-01T10:00:00.000Z'),
    'item:b': item('Bread', '2026-01-01T10:01:00.000Z'),
    'item:c': item('Cheese', '2026-01-01T10:02:00.000Z'),
  };
  const g = await openGroceries({ items });
  const count = () => g.frame.evaluate(() => (document.getElementById('basket').hidden ? null : document.getElementById('count').textContent));
  await g.frame.click('#todo .row:has-text("Bread") .tick');
  await until(g.lists, [['Apples', 'Cheese'], ['Bread']]);
  assert.equal(await count(), '1');
  assert.equal(await g.frame.getAttribute('#got .tick', 'aria-checked'), 'true');
  await g.frame.click('#got .row:has-text("Bread") .name');
  await until(g.lists, [['Apples', 'Bread', 'Cheese'], []], 'unticked, it is back in the order of adding');
  assert.equal(await count(), null);

  for (const name of ['Apples', 'Bread', 'Cheese']) await g.frame.click(`#todo .row:has-text("${name}") .tick`);
  await until(g.lists, [[], ['Apples', 'Bread', 'Cheese']]);
  assert.equal(await g.frame.isVisible('#alldone'), true);
  assert.match(await g.frame.textContent('#sub'), /^All in the basket · on all your devices$/);
  await g.frame.click('#clear');
  assert.equal(await g.notice(), 'Cleared 3 items');
  await until(g.stored, {});
  assert.equal(await g.frame.isVisible('#empty'), true);
  await g.frame.click('#undo');
  await until(g.stored, Object.fromEntries(Object.entries(items).map(([k, v]) => [k, { ...v, done: true }])));
  await g.context.close();
});

test('the keyboard moves over the rows, removes with Delete and Undo brings the item back', async () => {
  const items = {
    'item:a': item('Apples', '2026-01-01T10:00:00.000Z'),
    'item:b': item('Bread', '2026-01-01T10:01:00.000Z'),
  };
  const g = await openGroceries({ items });
  const focused = () => g.frame.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label'));
  await g.frame.click('h1');
  await g.frame.press('body', 'n');
  assert.equal(await focused(), 'item');
  await g.frame.press('#item', 'ArrowDown');
  assert.equal(await focused(), 'Apples');
  await g.page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Bread');
  await g.page.keyboard.press('Delete');
  await until(g.lists, [['Apples'], []]);
  assert.equal(await focused(), 'Apples', 'focus lands on the neighbour');
  assert.equal(await g.notice(), 'Removed Bread');
  await g.frame.click('#undo');
  await until(g.stored, items);
  await g.context.close();
});

test('the basket\'s open state stays on the device; another device\'s change redraws the list', async () => {
  const g = await openGroceries({ items: { 'item:a': item('Eggs', '2026-01-01T10:00:00.000Z', { done: true }) }, local: { basketOpen: false } });
  assert.equal(await g.frame.isVisible('#got'), false);
  await g.frame.click('#toggle');
  assert.equal(await g.frame.isVisible('#got'), true);
  await until(() => g.page.evaluate(() => shell.local.get('basketOpen')), 'true');
  assert.equal(await g.page.evaluate(() => shell.calls.some(([m, p]) => m === 'store.set' && p.key === 'basketOpen')), false);
  await g.page.evaluate((rec) => shell.remote({ items: { 'item:z': rec } }), item('Tea', '2026-01-02T10:00:00.000Z'));
  await until(g.lists, [['Tea'], []]);
  await g.context.close();
});

test('in a room: one room key per item, other keys ignored, the private list untouched', async () => {
  const mine = { 'item:p': item('Private socks', '2026-01-01T09:00:00.000Z') };
  const g = await openGroceries({ items: mine, room: { items: { 'item:r': item('Flour', '2026-01-01T10:00:00.000Z', { by: 'p2', byName: 'Ana' }), note: 'hello' } } });
  await until(g.lists, [['Flour'], []]);
  assert.equal(await g.frame.getAttribute('#todo .av', 'title'), 'Added by Ana');
  await g.add('Sugar');
  await until(async () => Object.values(await g.roomItems()).map((i) => i.name).filter(Boolean).sort(), ['Flour', 'Sugar']);
  await g.frame.click('#todo .row:has-text("Flour") .tick');
  await until(async () => (await g.roomItems())['item:r'].done, true);
  assert.deepEqual(await g.stored(), mine, 'the private list is never touched in a room');

  await g.page.evaluate(() => shell.emit('room.change', { ev: 'change', key: 'other', value: { name: 'Nope' } }));
  await g.page.evaluate((rec) => shell.emit('room.change', { ev: 'change', key: 'item:n', value: rec }), item('Nuts', '2099-01-01T00:00:00.000Z', { by: 'p2', byName: 'Ana' }));
  await until(g.lists, [['Sugar', 'Nuts'], ['Flour']]);
  await g.page.evaluate(() => shell.emit('room.change', { ev: 'change', key: 'item:n', deleted: true }));
  await until(g.lists, [['Sugar'], ['Flour']]);

  // A write the room refuses is said, and the list comes back from the room.
  await g.page.evaluate(() => { shell.room.fail = 'The room is not answering.'; });
  await g.add('Rice');
  await until(g.notice, 'The room is not answering.');
  await until(g.lists, [['Sugar'], ['Flour']]);
  await g.context.close();
});

test('who is here, avatars and the people list', async () => {
  const cases = [
    { people: [], who: 'Just you here', avatars: ['Y'] },
    { people: [{ id: 'p2', name: 'Ana Lima' }, { id: 'p2', name: 'Ana Lima' }, { id: 'local', name: 'You' }], who: 'You and Ana Lima', avatars: ['Y', 'AL'] },
    { people: ['Bo', 'Cy', 'Di', 'Ed', 'Al'].map((n, i) => ({ id: 'p' + i, name: n })), who: 'You, Al and 4 others', avatars: ['Y', 'A', 'B', 'C', '+2'] },
    { people: [{ id: 'p9', name: '' }], who: 'You and Someone', avatars: ['Y', 'S'] },
  ];
  for (const c of cases) {
    const g = await openGroceries({ width: 390, room: { people: c.people } });
    const seen = await g.frame.evaluate(() => ({
      who: document.querySelector('.who').textContent,
      avatars: [...document.querySelectorAll('.stack .av')].map((a) => a.textContent),
    }));
    assert.deepEqual(seen, { who: c.who, avatars: c.avatars }, JSON.stringify(c.people));
    await g.context.close();
  }
  const nameless = await openGroceries({ room: {}, me: { id: 'local', name: '' } });
  assert.deepEqual(await nameless.frame.evaluate(() => [...document.querySelectorAll('ul.people li')].map((li) => li.textContent)), ['SSomeone (you)']);
  await nameless.context.close();
});

test('"I\'m at the shop" tells the others; Remind is for 18:00 today, or tomorrow once that has passed', async () => {
  for (const [now, want] of [['2026-03-10T17:59:00', '2026-03-10T18:00:00'], ['2026-03-10T18:00:00', '2026-03-11T18:00:00'], ['2026-03-10T23:30:00', '2026-03-11T18:00:00']]) {
    const g = await openGroceries({ room: { items: { 'item:a': item('Milk', '2026-01-01T10:00:00.000Z') } }, clock: true, me: { id: 'local', name: 'Sam' } });
    await g.page.clock.setFixedTime(new Date(now));
    await g.frame.evaluate(() => drawSide());
    await g.frame.click('[data-action="remind"]');
    await g.frame.waitForFunction(() => document.querySelector('.note'));
    const remind = await g.page.evaluate(() => shell.calls.find(([m]) => m === 'room.remind')[1]);
    assert.equal(remind.at, new Date(want).toISOString(), now);
    assert.deepEqual([remind.title, remind.body], ['Groceries', 'Anything to add before the shop?']);
    assert.match(await g.frame.textContent('.note'), /^Reminder set for /);
    if (now.endsWith('17:59:00')) {
      await g.frame.click('[data-action="shop"]');
      await until(g.notice, "Everyone knows you're at the shop");
      const shop = await g.page.evaluate(() => shell.calls.find(([m]) => m === 'room.notify')[1]);
      assert.deepEqual(shop, { title: 'Sam is at the shop', body: '1 on the list. Add anything now.', to: 'others' });
    }
    await g.context.close();
  }
});
