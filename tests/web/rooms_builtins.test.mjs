// Groceries and Dice in a real room between two persons, each in a shell of their own on the
// real service: the owner makes the room from the cartridge's own button, the guest joins with
// the invite code, and what one does reaches the other's cartridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openShell } from '../lib/shell.mjs';
import { inApp } from '../lib/devices.mjs';
import { pageLoaded } from '../lib/frames.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const web = serviceSuite();
const LIVE = { timeout: 20000 };

/** A shell of a named person; `live` gives them the plan that makes rooms. */
async function person(name, { live = false } = {}) {
  const shell = await openShell(web.browser, `${web.url}/app`, { api: web.url, storage: { 'qb:welcomed': '1' } });
  await inApp(shell.page, async (app, m, a) => {
    await m.api('POST', '/v1/me', { display_name: a.name });
    if (a.live) await m.api('POST', '/dev/plan', { plan: 'live' });
    await app.refresh();
  }, { name, live });
  return shell;
}

/** The cartridge's frame in the slot once `ready` holds in it; a new one after the slot reopened. */
async function slotFrame(page, ready, not = null) {
  const handle = await page.waitForFunction((old) => {
    const f = document.querySelector('#slot iframe');
    return f && f !== old ? f : null;
  }, not, LIVE);
  const frame = await handle.asElement().contentFrame();
  await pageLoaded(frame, LIVE);
  await frame.waitForFunction(ready, null, LIVE);
  return { frame, element: handle };
}

/**
 * The owner opens the built-in alone and makes a room from its own button; the guest joins by
 * the invite code (approval off). Answers both frames in the room.
 */
async function meetInRoom(owner, guest, slug, button, ready) {
  await inApp(owner.page, (app, m, s) => app.openSlot('builtin', s), slug);
  const alone = await slotFrame(owner.page, ready);
  await alone.frame.locator(button).click();
  await owner.page.locator('#sheet .sheet-actions button', { hasText: 'Make room' }).click();
  await owner.page.locator('#sheet h3', { hasText: 'Invite people' }).waitFor(LIVE);
  const code = await owner.page.locator('#sheet .code-big').textContent();
  await owner.page.locator('#sheet .sheet-actions button', { hasText: 'Close' }).click();
  const ownerRoom = await slotFrame(owner.page, ready, alone.element);
  const roomId = await inApp(owner.page, (app) => app.state.slot.kind === 'room' && app.state.slot.id);
  assert.ok(roomId, 'the slot reopened in the room');
  await inApp(owner.page, (app, m, id) => m.api('POST', `/v1/rooms/${id}/settings`, { approve_members: false }), roomId);
  await inApp(guest.page, (app, m, c) => app.joinRoom(c), code);
  const guestRoom = await slotFrame(guest.page, ready);
  return { roomId, ownerFrame: ownerRoom.frame, guestFrame: guestRoom.frame };
}

const rows = (frame, list) => frame.$$eval(`#${list} .row:not(.leaving) .name`, (els) => els.map((e) => e.textContent));
const hasRows = (frame, list, want) => frame.waitForFunction(([l, w]) => JSON.stringify(
  [...document.querySelectorAll(`#${l} .row:not(.leaving) .name`)].map((e) => e.textContent)) === JSON.stringify(w), [list, want], LIVE);

test('Groceries in a room: items and ticks reach the other person, "I\'m at the shop" reaches them as a notice, the private list stays apart', async () => {
  const olga = await person('Olga Berg', { live: true });
  const gus = await person('Gus');
  try {
    // Olga's private list, before the room.
    await olga.page.evaluate(() => { localStorage.setItem('qb:store:builtin:groceries:items', JSON.stringify({ 'item:p': { name: 'Bread', done: false, at: '2026-01-01T10:00:00.000Z', by: 'x', byName: 'Olga' } })); });
    const ready = 'document.body.classList.contains("solo") || document.body.classList.contains("live")';
    const { ownerFrame, guestFrame } = await meetInRoom(olga, gus, 'groceries', 'text=Share live with family…', ready);
    await ownerFrame.waitForFunction(() => document.body.classList.contains('live'));

    await ownerFrame.fill('#item', 'Milk');
    await ownerFrame.press('#item', 'Enter');
    await hasRows(guestFrame, 'todo', ['Milk']);
    assert.equal(await guestFrame.getAttribute('#todo .row .av', 'title'), 'Added by Olga Berg');
    // Gus ticks it: it lands in Olga's basket.
    await guestFrame.locator('#todo .row .tick').click();
    await ownerFrame.waitForFunction(() => document.getElementById('count').textContent === '1', null, LIVE);
    await ownerFrame.locator('#toggle').waitFor();
    assert.deepEqual(await rows(ownerFrame, 'todo'), []);

    await guestFrame.locator('button', { hasText: "I'm at the shop" }).first().click();
    await olga.page.locator('#toast', { hasText: 'Gus is at the shop — 0 on the list. Add anything now.' }).waitFor(LIVE);

    // The private list never showed in the room, and the room's item never reached it.
    assert.ok(!(await rows(ownerFrame, 'todo')).includes('Bread') && !(await rows(ownerFrame, 'got')).includes('Bread'));
    const privateNames = await inApp(olga.page, (app) => {
      const ck = app.state.slot.cartKey;
      return Object.values(JSON.parse(localStorage.getItem(`qb:store:${ck}:items`) || '{}')).map((i) => i.name);
    });
    assert.deepEqual(privateNames, ['Bread']);
    assert.deepEqual([olga.errors, gus.errors], [[], []]);
  } finally {
    await olga.context.close();
    await gus.context.close();
  }
});

test('Dice in a room: each throw lands on the other\'s table with the thrower\'s name, and is listed once', async () => {
  const olga = await person('Olga Berg', { live: true });
  const gus = await person('Gus');
  try {
    const ready = 'document.body.classList.contains("solo") || document.body.classList.contains("live")';
    const { ownerFrame, guestFrame } = await meetInRoom(olga, gus, 'dice', 'text=Roll together', ready);
    await ownerFrame.waitForFunction(() => document.body.classList.contains('live'));
    // Asked while the frame may still be loading its page, so a missing element means "not yet".
    const landed = (frame) => frame.waitForFunction(() => document.getElementById('result')?.classList.contains('hide') === false, null, LIVE);
    const table = (frame) => frame.evaluate(() => ({
      total: document.getElementById('total').textContent,
      line: document.getElementById('sub').textContent, // the thrower's avatar initials, then the words
      listed: document.querySelectorAll('#list > *').length,
    }));

    await ownerFrame.click('#roll');
    await landed(ownerFrame);
    const thrown = await table(ownerFrame);
    await guestFrame.waitForFunction((t) => document.getElementById('total')?.textContent === t
      && document.getElementById('sub')?.textContent.includes('Olga rolled'), thrown.total, LIVE);

    await guestFrame.click('#roll');
    await landed(guestFrame);
    const back = await table(guestFrame);
    assert.match(back.line, /You rolled/);
    await ownerFrame.waitForFunction((t) => document.getElementById('total')?.textContent === t
      && document.getElementById('sub')?.textContent.includes('Gus rolled'), back.total, LIVE);
    // Two throws, two entries on each side: the own throw coming back is not listed again.
    assert.equal((await table(ownerFrame)).listed, 2);
    assert.equal((await table(guestFrame)).listed, 2);
    assert.deepEqual([olga.errors, gus.errors], [[], []]);
  } finally {
    await olga.context.close();
    await gus.context.close();
  }
});
