// The publishing wait-list, reports and signals in the shell against the real service, and the
// operator's take-down with "quillbin-server admin" beside the running service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { call } from '../lib/shell.mjs';
import { SERVER_BIN } from '../lib/paths.mjs';
import { openDevice, pageApi } from '../lib/linked_pair.mjs';
import { press, waitSheet, waitToast } from '../lib/devices.mjs';
import { uploadCart } from '../lib/slot_cart.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const web = serviceSuite();

const admin = (...args) => execFileSync(SERVER_BIN, ['admin', '--data', web.server.data, ...args], { encoding: 'utf8' });

/** The bodies the page posts to `path`, in order (recorded from now on). */
function recordPosts(page, path) {
  const bodies = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname.endsWith(path)) bodies.push(JSON.parse(r.postData() || 'null'));
  });
  return bodies;
}

/** Starts an operation of app.js in the page without waiting for it: its sheet may outlive the page. */
const start = (page, expr) => { page.evaluate(`import('./app.js').then((m) => { ${expr}; })`).catch(() => {}); };

test('publishing: the signal on opening, no place picked and a bad contact keep the sheet, and a built-in published as one\'s own copy', async () => {
  const a = await openDevice(web.browser, web);
  try {
    const signals = recordPosts(a.page, '/v1/signals');
    const publishes = [];
    a.page.on('request', (r) => { if (/\/publish$/.test(r.url())) publishes.push([new URL(r.url()).pathname, JSON.parse(r.postData())]); });
    const notes = { kind: 'builtin', id: 'notes', name: 'Notes' };

    start(a.page, `m.publishSheet(${JSON.stringify(notes)})`);
    await waitSheet(a.page, 'Publish Notes as its own app Coming soon');
    assert.deepEqual(await a.page.locator('#sheet [data-target]').evaluateAll((boxes) => boxes.map((b) => [b.dataset.target, b.checked])),
      [['ios', true], ['android', true], ['macos', false], ['windows', false], ['linux', false]]);
    await press(a.page, 'Not now');

    // Nothing ticked, then a contact of no known shape: the sheet stays, with what was typed, and says why.
    start(a.page, `m.publishSheet(${JSON.stringify(notes)})`);
    await waitSheet(a.page, 'Publish Notes as its own app Coming soon');
    await a.page.locator('#publish-contact').fill('not an email at all');
    for (const key of ['ios', 'android']) await a.page.locator(`#sheet [data-target="${key}"]`).uncheck();
    const problem = a.page.locator('#sheet #publish-problem');
    for (const [tick, why] of [[null, 'Pick at least one place to publish.'],
      ['linux', "That doesn't look like an email address or a phone number."]]) {
      if (tick) await a.page.locator(`#sheet [data-target="${tick}"]`).check();
      await press(a.page, 'Tell me when it opens');
      await a.page.waitForFunction((w) => document.getElementById('publish-problem')?.textContent === w, why);
      assert.equal(await problem.isVisible(), true);
      assert.equal(await a.page.locator('#publish-contact').inputValue(), 'not an email at all');
    }
    assert.deepEqual(publishes, [], 'nothing sent while the sheet stays');
    await a.page.locator('#publish-contact').fill('   ');
    await press(a.page, 'Tell me when it opens');
    const done = await waitSheet(a.page, "You're on the list");
    assert.match(done, /We'll tell you here in the app when publishing Notes as its own app opens\./);

    const copy = await a.page.evaluate(() => localStorage.getItem('qb:builtin-cloud:notes'));
    assert.deepEqual(publishes, [[`/v1/cartridges/${copy}/publish`, { targets: ['linux'], app_name: 'Notes' }]]);
    assert.deepEqual(signals, [1, 2].map(() => ({ kind: 'soon', detail: 'publish' })));
    const waitlist = (await pageApi(a.page, 'GET', '/v1/me/export')).publish_waitlist;
    assert.deepEqual(waitlist.map((w) => [w.cartridge_id, w.target]), [[copy, 'linux']]);
  } finally { await a.context.close(); }
});

test('a report carries its room and at most 500 characters; after a take-down the owner, a copy and the link show why', async () => {
  const owner = await openDevice(web.browser, web);
  const other = await openDevice(web.browser, web);
  try {
    const cart = await uploadCart(owner.page, 'Prize draw');
    const copy = (await pageApi(other.page, 'POST', `/v1/cartridges/${cart}/copy`)).id;
    await call(other.page, 'refresh');
    const reports = recordPosts(other.page, '/v1/reports');
    // A report names only a room its sender is in.
    await pageApi(owner.page, 'POST', '/dev/plan', { plan: 'live' });
    const room = (await pageApi(owner.page, 'POST', '/v1/rooms', { cartridge_id: cart })).id;
    const invite = await pageApi(owner.page, 'POST', `/v1/rooms/${room}/invites`);
    await pageApi(other.page, 'POST', '/v1/rooms/join', { code: invite.code });

    const theirs = { kind: 'room', id: room, name: 'Prize draw', cloudId: cart, room: { id: room } };
    start(other.page, `m.reportSheet(${JSON.stringify(theirs)})`);
    await waitSheet(other.page, 'Report Prize draw');
    await other.page.locator('#sheet input[value="scam"]').waitFor();
    assert.equal(await other.page.locator('#sheet input[name="report-reason"]:checked').getAttribute('value'), 'scam');
    await other.page.locator('#sheet input[value="spam"]').check();
    await other.page.locator('#report-details').fill('x'.repeat(501));
    await press(other.page, 'Send report');
    await waitToast(other.page, "Thanks. We'll look at it.");
    assert.deepEqual(reports, [{ cartridge_id: cart, room_id: room, reason: 'spam', details: 'x'.repeat(500) }]);

    // Outside a room there is no room_id; a second report of the same cartridge replaces the first.
    start(other.page, `m.reportSheet(${JSON.stringify({ ...theirs, kind: 'cloud', room: undefined })})`);
    await waitSheet(other.page, 'Report Prize draw');
    await press(other.page, 'Send report');
    await waitToast(other.page, "Thanks. We'll look at it.");
    assert.deepEqual(reports[1], { cartridge_id: cart, reason: 'scam', details: '' });
    const listed = admin('reports').trim().split('\n');
    assert.equal(listed.length, 1, listed.join('\n'));
    assert.match(listed[0], new RegExp(`${cart} "Prize draw"  scam  ""$`));

    assert.match(admin('take-down', cart, '--reason', 'It asked people for their bank passwords.'), /taken down/);
    for (const [device, id] of [[owner, cart], [other, copy]]) {
      await call(device.page, 'refresh');
      start(device.page, `m.openSlot('cloud', '${id}')`);
      const text = await waitSheet(device.page, 'Prize draw was removed');
      assert.match(text, /Why: It asked people for their bank passwords\./);
      await press(device.page, 'OK');
    }
    const page = await fetch(`${web.url}/s/${cart}`);
    assert.equal(page.status, 410);
    assert.match(await page.text(), /Why:<\/b> It asked people for their bank passwords\./);
    assert.equal(admin('reports').trim(), 'No open reports.');

    admin('restore', cart);
    assert.equal((await fetch(`${web.url}/s/${cart}`)).status, 200);
  } finally { await owner.context.close(); await other.context.close(); }
});
