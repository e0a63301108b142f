// RoomConn (room.js) in Chromium against the real service: request ids, the queue before the
// socket opens, the reconnect delays on the page's clock, a service restart answered by a
// hello that replaces items, time-outs whose late reply resolves nothing, requests failing as
// their socket closes, a socket turned away as it opens waiting longer, and 4001 → paused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../lib/browser.mjs';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { closedPort, openShell } from '../lib/shell.mjs';
import { makeRoomOwner, connect, bringIn } from '../lib/rooms.mjs';
import { deadline } from '../lib/wait.mjs';

let chromium, srv, port;
before(async () => {
  chromium = await launchBrowser();
  port = await closedPort();
  srv = await startServer({ args: ['--listen', `127.0.0.1:${port}`] });
});
after(async () => { await chromium?.close(); await srv?.stop(); });

/** The shell page on the page's fake clock, joined to a fresh room of a node owner after `prepare(owner, room)`. */
async function pageInRoom(first = [], prepare = async () => {}) {
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  await prepare(owner, room);
  const shell = await openShell(chromium.browser, `${srv.url}/app`, { api: srv.url, clock: true, storage: { 'qb:welcomed': '1' } });
  const code = (await owner.call('POST', `/v1/rooms/${room.id}/invites`)).body.code;
  const me = await shell.page.evaluate(async (c) => {
    const { api } = await import('./api.js');
    await api('POST', '/v1/rooms/join', { code: c });
    return (await api('GET', '/v1/me')).person.id;
  }, code);
  await owner.call('POST', `/v1/rooms/${room.id}/members/${me}/approve`);
  // The connection under test, its events kept in the page.
  // Requests in `first` are sent right after construction, before any socket can be open.
  await shell.page.evaluate(async ([id, ops]) => {
    const { RoomConn } = await import('./room.js');
    window.events = [];
    window.conn = new RoomConn(id, (m) => window.events.push(m));
    window.first = ops.map((op) => window.conn.send(op));
    window.queued = window.conn.queue.map((t) => JSON.parse(t).rid);
  }, [room.id, first]);
  return { ...shell, owner, room };
}

/** Waits (on real time) until `fn(conn, events, arg)` in the page is truthy. */
function until(page, fn, what, arg = null, ms = 10000) {
  return deadline(page.waitForFunction(([src, a]) => new Function('c', 'ev', 'a', `return (${src})(c, ev, a);`)(window.conn, window.events, a),
    [fn.toString(), arg], { timeout: ms, polling: 20 }), what, ms + 1000);
}

/**
 * Stops the page's clock: from here its timers run only when the test moves the clock. The
 * pause is set half a second ahead, so a loaded machine can't have passed it before it is set.
 */
const pauseClock = async (page) => page.clock.pauseAt(await page.evaluate(() => Date.now() + 500));

const statuses = (page) => page.evaluate(() => window.events.filter((m) => m.ev === 'status').map((m) => m.status));

test('rids start at 1 and rise; requests before the open go out in order; replies resolve with the result', async () => {
  const { page, context } = await pageInRoom([{ op: 'set', key: 'a', value: 1 }, { op: 'set', key: 'a', value: 2 }]);
  try {
    const results = await page.evaluate(async () => {
      const [a, b] = await Promise.all(window.first);
      return { queued: window.queued, a, b, rid: window.conn.rid, item: window.conn.items.a };
    });
    assert.deepEqual(results.queued, [1, 2], 'both waited in the queue, in order');
    assert.deepEqual([results.a, results.b], [{ key: 'a', v: 1 }, { key: 'a', v: 2 }], 'stored in the order sent');
    assert.equal(results.rid, 2);
    assert.equal(results.item.value, 2);
    assert.deepEqual((await statuses(page)).slice(0, 2), ['connecting', 'live']);
    const refused = await page.evaluate(() => window.conn.send({ op: 'set', key: '' }).then(() => 'resolved', (e) => e.message));
    assert.match(refused, /key/);
  } finally { await context.close(); }
});

test('after a restart: reconnects after 500 ms, doubling while it fails, and the next hello replaces items and people', async () => {
  const { page, context, owner, room } = await pageInRoom();
  try {
    await until(page, (c) => c.status === 'live', 'live');
    await pauseClock(page);
    await page.evaluate(() => Promise.all([window.conn.send({ op: 'set', key: 'kept', value: 1 }), window.conn.send({ op: 'set', key: 'gone', value: 2 })]));

    await srv.kill();
    await until(page, (c) => c.status === 'offline', 'offline after the service went');
    // Each attempt waits on the page's clock: nothing before the delay, an attempt right at it.
    for (const wait of [500, 1000, 2000]) {
      await page.clock.runFor(wait - 1);
      assert.equal(await page.evaluate(() => window.conn.status), 'offline', `still waiting before ${wait} ms`);
      const attempts = (await statuses(page)).filter((s) => s === 'connecting').length;
      await page.clock.runFor(1);
      await until(page, (c, ev, n) => ev.filter((m) => m.status === 'connecting').length > n
        && c.status === 'offline', `the attempt after ${wait} ms to fail`, attempts);
    }
    assert.equal(await page.evaluate(() => window.conn.backoff), 8000, 'the next wait is 4000 ms, the one after it 8000');

    srv = await startServer({ data: srv.data, args: ['--listen', `127.0.0.1:${port}`] });
    // Meanwhile the room changed: a key went, another came.
    const other = await connect(owner, srv.url, room.id);
    await other.request({ op: 'del', key: 'gone' });
    await other.request({ op: 'set', key: 'new', value: 3 });
    other.ws.close();

    await page.clock.runFor(4000);
    await until(page, (c) => c.status === 'live' && c.items.new, 'live again with the new hello');
    const after = await page.evaluate(() => ({ keys: Object.keys(window.conn.items).sort(), backoff: window.conn.backoff, people: window.conn.people.length }));
    assert.deepEqual(after.keys, ['kept', 'new'], 'the key deleted meanwhile disappeared');
    assert.equal(after.backoff, 500, 'an open resets the delay');
    assert.equal(after.people, 1);
    // rids go on rising across reconnects.
    assert.deepEqual(await page.evaluate(() => window.conn.send({ op: 'del', key: 'kept' }).then(() => window.conn.rid)), 3);
  } finally { await context.close(); }
});

test('a request that times out while queued rejects, and its late reply resolves nothing', async () => {
  const { page, context } = await pageInRoom();
  try {
    await until(page, (c) => c.status === 'live', 'live');
    await pauseClock(page);
    await srv.kill();
    await until(page, (c) => c.status === 'offline', 'offline');
    const late = page.evaluate(() => window.conn.send({ op: 'set', key: 'late', value: 1 }).then(() => 'resolved', (e) => e.message));
    await page.clock.runFor(15000);
    assert.equal(await late, "The room didn't answer.");
    srv = await startServer({ data: srv.data, args: ['--listen', `127.0.0.1:${port}`] });
    await page.clock.runFor(15000);
    await until(page, (c, ev) => ev.some((m) => m.rid === 1 && m.ok === true), 'the late reply to reach onEvent');
    assert.equal(await page.evaluate(() => window.conn.replies.size), 0);
  } finally { await context.close(); }
});

test('requests sent on a socket that closes fail as it closes, not at their time-out', async () => {
  const { page, context } = await pageInRoom();
  try {
    await until(page, (c) => c.status === 'live', 'live');
    await pauseClock(page);
    // A service that takes the request in and never answers, then goes.
    srv.proc.kill('SIGSTOP');
    await page.evaluate(() => { window.conn.send({ op: 'set', key: 'lost', value: 1 }).then(() => { window.lost = 'resolved'; }, (e) => { window.lost = e.message; }); });
    await srv.kill();
    await until(page, (c) => c.status === 'offline' && window.lost, 'the request to fail with the clock stopped, long before 15 s');
    assert.equal(await page.evaluate(() => window.lost), "The room didn't answer.");
    assert.equal(await page.evaluate(() => window.conn.replies.size), 0);
  } finally {
    await context.close();
    srv = await startServer({ data: srv.data, args: ['--listen', `127.0.0.1:${port}`] });
  }
});

test('a socket the room turns away as it opens (too many connections) waits longer each time', async () => {
  await srv.kill();
  srv = await startServer({ data: srv.data, args: ['--listen', `127.0.0.1:${port}`, '--room-max-person-sockets', '1'] });
  const { page, context, room } = await pageInRoom();
  try {
    await until(page, (c) => c.status === 'live', 'live');
    await pauseClock(page);
    // The person's second connection: each attempt opens, then the room closes it with 1013.
    await page.evaluate((id) => import('./room.js').then(({ RoomConn }) => { window.second = new RoomConn(id, () => {}); }), room.id);
    for (const wait of [500, 1000, 2000]) {
      await until(page, (c, ev, w) => window.second.status === 'offline' && window.second.backoff === w * 2,
        `turned away, then a wait of ${wait} ms`, wait);
      await page.clock.runFor(wait);
    }
  } finally {
    await context.close();
    await srv.kill();
    srv = await startServer({ data: srv.data, args: ['--listen', `127.0.0.1:${port}`] });
  }
});

test('close code 4001 pauses for good; the plan coming back doesn\'t reconnect it', async () => {
  const { page, context, owner } = await pageInRoom();
  try {
    await until(page, (c) => c.status === 'live', 'live');
    await pauseClock(page);
    await owner.call('POST', '/dev/plan', { plan: 'live', status: 'ended' });
    await until(page, (c) => c.status === 'paused', 'paused');
    await owner.call('POST', '/dev/plan', { plan: 'live' });
    await page.clock.runFor(60000);
    const end = await page.evaluate(() => ({ closed: window.conn.closed, status: window.conn.status }));
    assert.deepEqual(end, { closed: true, status: 'paused' });
    assert.deepEqual((await statuses(page)).slice(-2), ['live', 'paused']);
  } finally { await context.close(); }
});

test('items of a person who erased everything show "Someone" as their writer\'s name; others\' stay', async () => {
  let ownerId;
  const { page, context } = await pageInRoom([], async (owner, room) => {
    const eraser = await makeClient(srv.url);
    await bringIn(owner, room.id, eraser, 'Xena');
    const [o, x] = [await connect(owner, srv.url, room.id), await connect(eraser, srv.url, room.id)];
    ownerId = o.hello.me.id;
    await o.request({ op: 'set', key: 'item:1', value: { name: 'Eggs', by: ownerId, byName: 'Owner' } });
    await x.request({ op: 'set', key: 'item:2', value: { name: 'Milk', by: x.hello.me.id, byName: 'Xena' } });
    o.ws.close();
    x.ws.close();
    assert.equal((await eraser.call('POST', '/v1/me/delete', { confirm: 'DELETE' })).status, 200);
  });
  try {
    await until(page, (c) => c.status === 'live' && Object.keys(c.items).length === 2, 'the hello');
    const shown = await page.evaluate(() => ({
      names: Object.fromEntries(Object.entries(window.conn.items).map(([k, item]) => [k, item.value.byName])),
      sent: window.events.find((m) => m.ev === 'hello').items['item:2'].value.byName,
    }));
    assert.deepEqual(shown, { names: { 'item:1': 'Owner', 'item:2': 'Someone' }, sent: 'Someone' });
  } finally { await context.close(); }
});
