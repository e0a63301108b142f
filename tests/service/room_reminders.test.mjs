// Room reminders and notifications for members who aren't connected, on the real service: the
// remind/reminders/unremind requests and their bounds, a reminder firing at its time to those
// connected and kept for the others, one that comes due while the service is down firing when
// it is back, and a notify kept for a member until their next connection, once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { makeRoomOwner, bringIn, connect } from '../lib/rooms.mjs';
import { tempDir } from '../lib/tmp.mjs';
import { waitUntil } from '../lib/wait.mjs';

const ARGS = ['--room-member-max-reminders', '2', '--room-max-reminders', '3'];
let srv;
before(async () => { srv = await startServer({ web: false, args: ARGS }); });
after(() => srv?.stop());

const inMs = (ms) => new Date(Date.now() + ms).toISOString();
const notices = (c) => c.frames.filter((m) => m.ev === 'notify');

test('remind, list and cancel; bad times and the bounds per person and per room are refused', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient, 'Olga');
  const guest = await makeClient(srv.url);
  await bringIn(owner, room.id, guest, 'Gus');
  const o = await connect(owner, srv.url, room.id);
  const g = await connect(guest, srv.url, room.id);
  const ownerId = o.hello.me.id;

  const at = inMs(3600e3);
  const set = await o.request({ op: 'remind', at, title: 'Shop closes', body: 'Get bread' });
  assert.equal(set.ok, true, JSON.stringify(set));
  assert.match(set.result.id, /^rm_/);
  assert.deepEqual({ ...set.result, id: undefined }, { id: undefined, at, title: 'Shop closes', body: 'Get bread', by: ownerId });
  const early = (await o.request({ op: 'remind', at: inMs(1800e3), title: 'Earlier' })).result;
  assert.equal(early.body, '');

  // Everyone in the room sees the list, soonest first, and any member may cancel.
  const list = (await g.request({ op: 'reminders' })).result;
  assert.deepEqual(list.map((m) => m.title), ['Earlier', 'Shop closes']);
  for (const [op, error] of [
    [{ op: 'remind', at: inMs(3600e3), title: 'Third of Olga' }, /Cancel one first/],
    [{ op: 'remind', at: inMs(-3600e3), title: 'Past' }, /passed/],
    [{ op: 'remind', at: inMs(400 * 86400e3), title: 'Far' }, /year/],
    [{ op: 'remind', at: 'tomorrow', title: 'Vague' }, /RFC 3339/],
    [{ op: 'remind', at: inMs(3600e3) }, /title/],
    [{ op: 'unremind', id: 'rm_nothing' }, /isn't set/],
    [{ op: 'unremind' }, /id/],
  ]) {
    const r = await o.request(op);
    assert.equal(r.ok, false, JSON.stringify(op));
    assert.match(r.error, error, JSON.stringify(op));
  }
  assert.equal((await g.request({ op: 'remind', at: inMs(3600e3), title: 'Gus too' })).ok, true);
  assert.match((await g.request({ op: 'remind', at: inMs(3600e3), title: 'Room full' })).error, /Cancel one first/, 'three in the room');
  assert.deepEqual((await g.request({ op: 'unremind', id: early.id })).result, { id: early.id, removed: true });
  assert.deepEqual((await o.request({ op: 'reminders' })).result.map((m) => m.title), ['Shop closes', 'Gus too']);
  o.ws.close();
  g.ws.close();
});

test('a reminder fires at its time: at once to those connected, kept for the others until they connect', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient, 'Olga');
  const [guest, blocker] = [await makeClient(srv.url), await makeClient(srv.url)];
  await bringIn(owner, room.id, guest, 'Gus');
  await bringIn(owner, room.id, blocker, 'Bea');
  const o = await connect(owner, srv.url, room.id);
  const ownerId = o.hello.me.id;
  await blocker.call('POST', '/v1/blocks', { person_id: ownerId });

  const { result: m } = await o.request({ op: 'remind', at: inMs(1500), title: 'Time to go', body: 'Now' });
  const fired = await o.next((f) => f.ev === 'notify', 'the reminder on the open connection');
  assert.deepEqual(fired, { ev: 'notify', title: 'Time to go', body: 'Now', reminder: m.id });
  assert.deepEqual((await o.request({ op: 'reminders' })).result, [], 'a fired reminder is no longer pending');

  const g = await connect(guest, srv.url, room.id);
  assert.deepEqual(await g.next((f) => f.ev === 'notify', 'the kept reminder'), fired);
  // Blocking the owner keeps the blocker out of the room's sockets; nothing waits for them
  // when they come back either.
  await blocker.call('DELETE', `/v1/blocks/${ownerId}`);
  const b = await connect(blocker, srv.url, room.id);
  await b.request({ op: 'reminders' });
  assert.deepEqual(notices(b), [], 'someone who blocked its author gets nothing');
  for (const c of [o, g, b]) c.ws.close();
});

test('a notify reaches an absent member on their next connection, once', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient, 'Olga');
  const guest = await makeClient(srv.url);
  await bringIn(owner, room.id, guest, 'Gus');
  const o = await connect(owner, srv.url, room.id);
  assert.deepEqual((await o.request({ op: 'notify', title: 'Dinner', body: 'at 7' })).result, { delivered: 0, kept: 1 });
  assert.deepEqual((await o.request({ op: 'notify', title: 'Also', to: 'all' })).result, { delivered: 1, kept: 1 });

  const g = await connect(guest, srv.url, room.id);
  await g.next((f) => f.ev === 'notify' && f.title === 'Also', 'the second kept notify');
  assert.deepEqual(notices(g).map((f) => [f.title, f.body]), [['Dinner', 'at 7'], ['Also', '']], 'in order, after the hello');
  assert.equal(g.frames[0].ev, 'hello');
  g.ws.close();
  await o.next((f) => f.ev === 'presence' && f.people.length === 1, 'the guest gone');
  const again = await connect(guest, srv.url, room.id);
  await again.request({ op: 'reminders' });
  assert.deepEqual(notices(again), [], 'handed over once');
  o.ws.close();
  again.ws.close();
});

test('a reminder that comes due while the service is down fires when it is back, also after kill -9', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  let down = await startServer({ web: false, data: tmp.dir });
  const { owner, room } = await makeRoomOwner(down, makeClient, 'Olga');
  const guest = await makeClient(down.url);
  await bringIn(owner, room.id, guest, 'Gus');
  const o = await connect(owner, down.url, room.id);
  const at = Date.now() + 1500;
  const { result: m } = await o.request({ op: 'remind', at: new Date(at).toISOString(), title: 'While away' });
  await down.kill();
  await waitUntil(() => Date.now() > at + 200, 'the reminder\'s time to pass while the service is down');

  down = await startServer({ web: false, data: tmp.dir });
  t.after(() => down.stop());
  for (const who of [owner, guest]) {
    const c = await connect(await makeClient(down.url, { identity: who.identity }), down.url, room.id);
    const got = await c.next((f) => f.ev === 'notify', 'the reminder after the restart');
    assert.deepEqual(got, { ev: 'notify', title: 'While away', body: '', reminder: m.id });
    c.ws.close();
  }
});
