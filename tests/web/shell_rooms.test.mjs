// Rooms in the shell, two persons in two browser contexts on the real service: making a room
// from the more menu's sheet, the invitation, joining while approval is on (waiting in Shared,
// the owner's open room told at once), letting in (the guest told without a reload), a change on one side reaching the other's connection, a notification as a toast,
// leaving, and a paused room's "Take a copy" download. While the page is hidden, being let in and
// a room's notification come as local notifications.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openShell, viewText } from '../lib/shell.mjs';
import { inApp } from '../lib/devices.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';
import { cartridgeZip } from '../lib/packages.mjs';
import { recordNotifications } from '../lib/web_notifications.mjs';

const web = serviceSuite({ full: true });

const shell = () => openShell(web.browser, `${web.url}/app`, { api: web.url, storage: { 'qb:welcomed': '1' } });

/** Presses the sheet button with this label once it shows. */
async function press(page, label) {
  await page.locator('#sheet .sheet-actions button', { hasText: label }).click();
}

/** A Dice room of the person in `page`, made through the service: its id, an invite code and the owner's id. */
function diceRoom(page) {
  return inApp(page, async (app, m, bytes) => {
    await m.api('POST', '/dev/plan', { plan: 'live' });
    const cart = await m.api('POST', '/v1/cartridges', { name: 'Dice' });
    await m.api('POST', `/v1/cartridges/${cart.id}/versions`, new Uint8Array(bytes), 'application/zip');
    const room = await m.api('POST', '/v1/rooms', { cartridge_id: cart.id });
    return { roomId: room.id, code: (await m.api('POST', `/v1/rooms/${room.id}/invites`)).code, ownerId: app.state.me.person.id };
  }, Array.from(cartridgeZip('room')));
}

test('make a room, invite, join while approval is on, let in, changes and notifications, leave, pause and take a copy', async () => {
  const owner = await shell();
  const guest = await shell();
  try {
    const zip = Array.from(cartridgeZip('room'));
    await inApp(owner.page, async (app, m, bytes) => {
      await m.api('POST', '/v1/me', { display_name: 'Olga' });
      await m.api('POST', '/dev/plan', { plan: 'live' });
      const cart = await m.api('POST', '/v1/cartridges', { name: 'Groceries' });
      await m.api('POST', `/v1/cartridges/${cart.id}/versions`, new Uint8Array(bytes), 'application/zip');
      await app.refresh();
      await app.openSlot('cloud', cart.id);
    }, zip);

    // The more menu offers the room; the sheet asks; the invitation follows.
    await owner.page.locator('#slot .more-btn').click();
    await owner.page.locator('#sheet [data-i-act="room"]').click();
    await owner.page.locator('#sheet h3', { hasText: 'Make a live room for Groceries?' }).waitFor();
    await press(owner.page, 'Make room');
    await owner.page.locator('#sheet h3', { hasText: 'Invite people' }).waitFor();
    const code = await owner.page.locator('#sheet .code-big').textContent();
    const link = await owner.page.locator('#sheet .cmd').textContent();
    assert.match(link, new RegExp(`/s/c_[a-z0-9]+\\?join=${code.replace('-', '\\-')}$`));
    await press(owner.page, 'Close');
    const roomId = await inApp(owner.page, (app) => app.state.slot.id);
    await owner.page.waitForFunction(() => document.querySelector('#slot .room-state').textContent === '● live');

    // The guest joins: waiting, shown in Shared.
    await inApp(guest.page, (app, m) => m.api('POST', '/v1/me', { display_name: 'Gus' }));
    await inApp(guest.page, (app, m, c) => { app.joinRoom(c); }, code);
    await guest.page.locator('#sheet h3', { hasText: 'Asked to join Groceries' }).waitFor();
    await press(guest.page, 'Close');
    assert.match(await viewText(guest.page), /Waiting to be let in.*Groceries.*The owner hasn't let you in yet\./s);

    // The owner, in the open room, is told at once and the menu counts who waits; they let the guest in.
    await owner.page.locator('#toast', { hasText: "Gus asks to join Groceries — Let them in from People in the room's menu." }).waitFor();
    await owner.page.locator('#slot .more-btn').click();
    await owner.page.locator('#sheet [data-i-act="people"]', { hasText: 'People · 1 waiting' }).click();
    await owner.page.locator('#sheet [data-decide="approve"]').click();
    await owner.page.locator('#toast', { hasText: 'Let in.' }).waitFor();
    await press(owner.page, 'Done');
    // The guest's page hears it without a reload: told, and the room is among their live rooms.
    await guest.page.locator('#toast', { hasText: "You're in Groceries. The owner let you in. It's on your shelf now." }).waitFor();
    await guest.page.waitForFunction(() => !document.querySelector('#view').textContent.includes('Waiting to be let in'));
    await owner.page.locator('#slot .more-btn').click();
    await owner.page.locator('#sheet [data-i-act="people"] .n', { hasText: /^People$/ }).waitFor();
    await press(owner.page, 'Close');

    // The guest opens the room; a change on one side reaches the other.
    await inApp(guest.page, async (app, m, id) => { await app.refresh(); await app.openSlot('room', id); }, roomId);
    await guest.page.waitForFunction(() => document.querySelector('#slot .room-state').textContent === '● live');
    await inApp(owner.page, (app, m, id) => app.state.conns.get(id).send({ op: 'set', key: 'item:1', value: 'Milk' }), roomId);
    await guest.page.waitForFunction((id) => import('./app.js').then((app) => app.state.conns.get(id).items['item:1']?.value === 'Milk'), roomId);
    const people = await inApp(owner.page, (app, m, id) => app.state.conns.get(id).people.map((p) => p.name), roomId);
    assert.deepEqual(people, ['Olga', 'Gus']);
    // A notification from the guest: a toast for the owner, title and body.
    await inApp(guest.page, (app, m, id) => app.state.conns.get(id).send({ op: 'notify', title: "I'm at the shop", body: 'Anything else?' }), roomId);
    await owner.page.locator('#toast', { hasText: "I'm at the shop — Anything else?" }).waitFor();

    // The guest leaves from the menu: ejected, told, and the room is off their list.
    await guest.page.locator('#slot .more-btn').click();
    await guest.page.locator('#sheet [data-i-act="leave"]').click();
    await press(guest.page, 'Leave');
    await guest.page.locator('#toast', { hasText: 'Left the room.' }).waitFor();
    assert.equal(await inApp(guest.page, (app) => app.state.rooms.length), 0);
    // Its connection ends with it, instead of knocking at a room that no longer lets it in.
    assert.equal(await inApp(guest.page, (app, m, id) => app.state.conns.has(id), roomId), false);

    // The owner's plan ends: paused, and a copy of the data can be taken.
    await owner.page.waitForFunction(() => document.querySelector('#slot .room-state').textContent === '● live');
    await inApp(owner.page, (app, m) => m.api('POST', '/dev/plan', { plan: 'live', status: 'ended' }));
    await owner.page.waitForFunction(() => document.querySelector('#slot .room-state').textContent === 'paused');
    await inApp(owner.page, async (app) => { await app.ejectSlot(true); await app.refresh(); });
    await owner.page.evaluate(() => { location.hash = '#/shared'; });
    const copy = owner.page.locator(`[data-snapshot="${roomId}"]`);
    await copy.waitFor();
    const [download] = await Promise.all([owner.page.waitForEvent('download'), copy.click()]);
    assert.equal(download.suggestedFilename(), `${roomId}.json`);
    const saved = JSON.parse(await (await download.createReadStream()).toArray().then((parts) => Buffer.concat(parts).toString()));
    assert.deepEqual(saved.items, { 'item:1': 'Milk' });
  } finally {
    await owner.context.close();
    await guest.context.close();
  }
});

test('joining a room whose owner you blocked says so and how to undo it, instead of waiting forever', async () => {
  const owner = await shell();
  const guest = await shell();
  try {
    const { code, ownerId } = await diceRoom(owner.page);
    await inApp(guest.page, (app, m, id) => m.api('POST', '/v1/blocks', { person_id: id }), ownerId);
    await inApp(guest.page, (app, m, c) => { app.joinRoom(c); }, code);
    await guest.page.locator('#sheet h3', { hasText: 'You blocked the owner' }).waitFor();
    assert.equal(await guest.page.locator('#sheet p').textContent(),
      'You blocked the owner of Dice. To join, unblock them in Me, under Blocked, then use the invite again.');
    await press(guest.page, 'Close');
    assert.equal(await inApp(guest.page, (app) => app.state.rooms.length), 0);
  } finally {
    await owner.context.close();
    await guest.context.close();
  }
});

test('without a live plan, making a room is "coming soon" and answers nothing', async () => {
  const { page, context } = await shell();
  try {
    await inApp(page, (app) => app.openSlot('builtin', 'groceries'));
    const made = page.evaluate(() => import('./app.js').then((app) => app.makeRoom()));
    await page.locator('#sheet h3', { hasText: 'Live rooms are coming soon' }).waitFor();
    const buttons = await page.locator('#sheet .sheet-actions button').allTextContents();
    assert.deepEqual(buttons, ['OK', 'Share a copy']);
    await press(page, 'OK');
    assert.equal(await made, null);
  } finally { await context.close(); }
});

test('while the page is hidden, being let in and a room notification come as local notifications', async () => {
  const owner = await shell();
  const guest = await openShell(web.browser, `${web.url}/app`, { api: web.url, storage: { 'qb:welcomed': '1' }, init: recordNotifications });
  await guest.context.grantPermissions(['notifications'], { origin: web.url });
  const setHidden = (page, hidden) => page.evaluate((h) => Object.defineProperty(document, 'visibilityState', { value: h ? 'hidden' : 'visible', configurable: true }), hidden);
  const shown = () => guest.page.evaluate(() => window.shown);
  try {
    const { roomId, code } = await diceRoom(owner.page);
    const guestId = await inApp(guest.page, async (app, m, c) => {
      await m.api('POST', '/v1/rooms/join', { code: c });
      await app.refresh();
      return app.state.me.person.id;
    }, code);

    await setHidden(guest.page, true);
    await inApp(owner.page, (app, m, [id, person]) => m.api('POST', `/v1/rooms/${id}/members/${person}/approve`), [roomId, guestId]);
    await guest.page.waitForFunction(() => window.shown.length > 0);
    assert.deepEqual(await shown(), [{ title: "You're in Dice", body: "The owner let you in. It's on your shelf now." }]);
    await inApp(guest.page, (app) => app.refresh());
    assert.equal((await shown()).length, 1, 'told once');

    // In the slot but hidden: a local notification, not a toast.
    await setHidden(guest.page, false);
    await inApp(guest.page, (app, m, id) => app.openSlot('room', id), roomId);
    await guest.page.waitForFunction(() => document.querySelector('#slot .room-state').textContent === '● live');
    await setHidden(guest.page, true);
    await inApp(owner.page, (app, m, id) => app.connectRoom(id), roomId);
    await owner.page.waitForFunction((id) => import('./app.js').then((app) => app.state.conns.get(id).status === 'live'), roomId);
    await inApp(owner.page, (app, m, id) => app.state.conns.get(id).send({ op: 'notify', title: 'Your turn', body: 'Roll' }), roomId);
    await guest.page.waitForFunction(() => window.shown.length === 2);
    assert.deepEqual((await shown())[1], { title: 'Your turn', body: 'Roll' });
    assert.equal(await guest.page.locator('#toast', { hasText: 'Your turn' }).count(), 0);
  } finally {
    await owner.context.close();
    await guest.context.close();
  }
});
