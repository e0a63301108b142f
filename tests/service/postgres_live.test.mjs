// Live traffic across two instances of the service on one PostgreSQL, each holding its own
// sockets: a room with a member on each sees the other's changes (a value too big for the bus
// included), notifications and presence; a sync write on one instance hints a device listening
// on the other, and someone asking to join reaches the owner's socket there, as being let in
// reaches theirs; every way of taking a room socket's authority back reaches the instance that
// holds it; a reminder due with both instances up fires once, kept only for the member
// connected to neither; when the link through the database breaks, sockets start over; and an
// instance killed with -9 stops counting its members present. A text PostgreSQL can't keep
// is refused before it reaches a group of writes, so it fails no one else's.
import { test, before, after } from 'node:test';
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { startTwoInstances } from '../lib/postgres.mjs';
import { makeClient } from '../lib/client.mjs';
import { makeRoomOwner, bringIn, connect, roomClient, socketAddress } from '../lib/rooms.mjs';
import { takeBacks, takeBack } from '../lib/room_authority.mjs';

let pair, one, two, db, pg;
before(async () => {
  pair = await startTwoInstances();
  ({ one, two, db, pg } = pair);
});
after(() => pair?.stop());

const ids = (people) => people.map((p) => p.id).sort();
/** `c`'s hello when it names exactly `want` (person ids), else its next presence that does. */
const presenceOf = (c, want, what, ms) => {
  const names = (m) => JSON.stringify(ids(m.people)) === JSON.stringify([...want].sort());
  if (c.hello && !c.helloUsed && names(c.hello)) return (c.helloUsed = true, c.hello);
  c.helloUsed = true;
  return c.next((m) => m.ev === 'presence' && names(m), what, ms);
};

/** Closes the sockets and waits until the service has closed them too (a service stopped
 * while a close is under way is a different test). */
async function closeAll(...conns) {
  for (const c of conns) c.ws.close();
  await Promise.all(conns.map((c) => c.closed));
}

/** An owner whose room runs on `first` and a guest let in through `second`, both connected. */
async function roomAcross(first = one, second = two) {
  const { owner, room } = await makeRoomOwner(first, makeClient, 'Olga');
  const guest = await makeClient(second.url);
  await bringIn(owner, room.id, guest, 'Gus');
  const o = await connect(owner, first.url, room.id);
  const g = await connect(guest, second.url, room.id);
  const ownerId = o.hello.me.id;
  const guestId = g.hello.me.id;
  await presenceOf(o, [ownerId, guestId], 'the owner seeing the guest of the other instance');
  await presenceOf(g, [ownerId, guestId], 'the guest seeing the owner of the other instance');
  return { owner, guest, room, o, g, ownerId, guestId };
}

test('a room with a member on each instance: changes, notifications and presence cross both ways', async () => {
  const { guest, room, o, g, ownerId, guestId } = await roomAcross();
  assert.deepEqual(o.frames.find((m) => m.ev === 'presence').people.find((p) => p.id === guestId),
    { id: guestId, name: 'Gus' }, 'a member of the other instance has their name');

  for (const [from, to, key, value] of [
    [o, g, 'list', ['milk']],
    [g, o, 'list', ['milk', 'eggs']],
    // Too big for a notification of the database: the other instance reads it from storage.
    [g, o, 'big', 'x'.repeat(12000)],
  ]) {
    const r = await from.request({ op: 'set', key, value });
    assert.equal(r.ok, true, JSON.stringify(r));
    const seen = await to.next((m) => m.ev === 'change' && m.key === key && m.v === r.result.v, `the change of ${key} v${r.result.v}`);
    assert.deepEqual(seen.value, value);
  }
  const del = await o.request({ op: 'del', key: 'big' });
  assert.equal((await g.next((m) => m.ev === 'change' && m.key === 'big' && m.v === del.result.v, 'the deletion')).deleted, true);

  const sent = await o.request({ op: 'notify', title: 'Dinner', body: 'Ready' });
  assert.deepEqual(sent.result, { delivered: 1, kept: 0 }, 'the guest\'s socket on the other instance counts');
  assert.deepEqual(await g.next((m) => m.ev === 'notify', 'the notification'), { ev: 'notify', title: 'Dinner', body: 'Ready' });

  // A second socket of the guest on the owner's instance changes nobody's presence; closing
  // the one on the other instance leaves the guest present; closing both, gone.
  const g2 = await connect(guest, one.url, room.id);
  g.ws.close();
  await g.closed;
  await closeAll(g2);
  await presenceOf(o, [ownerId], 'the guest gone once their last socket closed');
  assert.equal(o.frames.filter((m) => m.ev === 'presence').length, 2, 'one presence when the guest came, one when they went');
  await closeAll(o);
});

test('a text PostgreSQL can\'t keep is refused at the edge while another room\'s writes go on', async () => {
  const ana = await makeRoomOwner(one, makeClient, 'Ana');
  const ben = await makeRoomOwner(two, makeClient, 'Ben');
  const writer = await connect(ana.owner, one.url, ana.room.id);
  // Within a socket's burst, so none is refused for pace: all are stored alongside the bad ones.
  const writes = Array.from({ length: 30 }, (_, i) => writer.request({ op: 'set', key: `k${i % 10}`, value: i }));
  const bad = [];
  for (let i = 0; i < 5; i++) {
    const c = await connect(ben.owner, one.url, ben.room.id);
    c.send(JSON.stringify({ op: 'set', key: `bad\u0000${i}`, value: 1, rid: 1 }));
    bad.push(c.closed);
  }
  const named = await ben.owner.call('POST', '/v1/me', { display_name: 'B\u0000en' });
  assert.deepEqual([named.status, named.body.error], [400, 'bad_text']);
  assert.deepEqual((await Promise.all(bad)).map((c) => c.code), [1007, 1007, 1007, 1007, 1007]);
  assert.deepEqual((await Promise.all(writes)).filter((r) => !r.ok), [], 'every write of the other room was stored');
  await closeAll(writer);
});

test('leaving, and a room that stops being live, close the sockets held by the other instance', async () => {
  const { owner, guest, room, o, g } = await roomAcross();
  const guestOnOne = await makeClient(one.url, { identity: guest.identity });
  assert.equal((await guestOnOne.call('POST', `/v1/rooms/${room.id}/leave`)).status, 200);
  assert.equal((await g.closed).code, 4001);
  const ownerOnTwo = await makeClient(two.url, { identity: owner.identity });
  assert.equal((await ownerOnTwo.call('POST', '/dev/plan', { plan: 'free' })).status, 200);
  assert.equal((await o.closed).code, 4001);
});

for (const [name, act, deviceOnly, after] of takeBacks) {
  test(`a room socket on the other instance ends with 4001 when ${name}; a write after it is never stored`, async () => {
    assert.equal((await takeBack(act, deviceOnly, one, two, after)).code, 4001);
  });
}

test('a sync write on one instance hints the person\'s device listening on the other; removing it there closes it', async () => {
  const laptop = await makeClient(one.url);
  const phone = await makeClient(two.url);
  const code = (await laptop.call('POST', '/v1/links')).body.code;
  const claim = (await phone.call('POST', '/v1/links/claim', { code, device_name: 'Phone' })).body;
  assert.equal((await laptop.call('POST', `/v1/links/${claim.id}/approve`)).status, 200);
  const hears = roomClient(await socketAddress(phone, two.url, '/v1/sync/ws'));
  await hears.opened;

  const w = await laptop.call('POST', '/v1/store/builtin%3Anotes', { changes: [{ key: 'n', value: 'milk' }] });
  assert.equal(w.status, 200, JSON.stringify(w.body));
  assert.deepEqual(await hears.next((m) => m.ev === 'store', 'the hint on the other instance'),
    { ev: 'store', cart: 'builtin:notes', cursor: w.body.cursor });
  assert.equal((await laptop.call('DELETE', `/v1/devices/${encodeURIComponent(phone.identity.key)}`)).status, 200);
  assert.equal((await hears.closed).code, 1013);
});

test('someone asking to join through one instance reaches the owner\'s socket on the other, and being let in their sync socket', async () => {
  const { owner, room } = await makeRoomOwner(one, makeClient, 'Olga');
  const o = await connect(owner, one.url, room.id);
  const ann = await makeClient(two.url);
  await ann.call('POST', '/v1/me', { display_name: 'Ann' });
  const hears = roomClient(await socketAddress(ann, two.url, '/v1/sync/ws'));
  await hears.opened;
  const code = (await owner.call('POST', `/v1/rooms/${room.id}/invites`)).body.code;
  await ann.call('POST', '/v1/rooms/join', { code });
  assert.deepEqual(await o.next((m) => m.ev === 'waiting' && 'asked' in m, 'the asking from the other instance'),
    { ev: 'waiting', pending: 1, asked: 'Ann' });
  const annId = (await ann.call('GET', '/v1/me')).body.person.id;
  await owner.call('POST', `/v1/rooms/${room.id}/members/${annId}/approve`);
  assert.deepEqual(await hears.next((m) => m.ev === 'rooms', 'the let-in on the other instance'), { ev: 'rooms' });
  await closeAll(o, hears);
});

test('a reminder due with both instances up fires once, kept only for the member connected to neither', async () => {
  const { owner, guest, room, o, g } = await roomAcross();
  const away = await makeClient(one.url);
  await bringIn(owner, room.id, away, 'Ada');
  const inMs = (ms) => new Date(Date.now() + ms).toISOString();
  // Set on the guest's instance; both instances' schedulers hear of it and race for it.
  const { result: first } = await g.request({ op: 'remind', at: inMs(1000), title: 'Go' });
  const { result: second } = await o.request({ op: 'remind', at: inMs(2000), title: 'Go again' });
  for (const c of [o, g]) {
    await c.next((m) => m.ev === 'notify' && m.reminder === second.id, 'the second reminder');
    assert.equal(c.frames.filter((m) => m.reminder === first.id).length, 1, 'the first reminder arrived once');
  }
  // Whoever fired them knew the guest was connected elsewhere: nothing was kept for them;
  // the member connected nowhere gets each once.
  await closeAll(g);
  const back = await connect(guest, two.url, room.id);
  await back.request({ op: 'reminders' });
  assert.deepEqual(back.frames.filter((m) => m.ev === 'notify'), []);
  const a = await connect(away, two.url, room.id);
  await a.request({ op: 'reminders' });
  assert.deepEqual(a.frames.filter((m) => m.ev === 'notify').map((m) => m.reminder), [first.id, second.id]);
  await closeAll(o, back, a);
});

test('when the instances lose their link through the database, their sockets start over and traffic crosses again', async () => {
  const { owner, o, g } = await roomAcross();
  const hears = roomClient(await socketAddress(owner, two.url, '/v1/sync/ws'));
  await hears.opened;
  execFileSync('psql', [pg.url, '-q', '-c', "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'quillbin-bus'"]);
  // Changes may have been missed meanwhile: rooms get a fresh hello, hint sockets reconnect.
  for (const c of [o, g]) await c.next((m) => m.ev === 'hello', 'a fresh hello after the link came back');
  assert.equal((await hears.closed).code, 1013);
  const r = await o.request({ op: 'set', key: 'after', value: 1 });
  await g.next((m) => m.ev === 'change' && m.key === 'after' && m.v === r.result.v, 'a change after the link came back');
  await closeAll(o, g);
});

test('members connected through an instance killed with -9 stop being present', async () => {
  const three = await startServer({ web: false, args: ['--db', db] });
  try {
    const { o, ownerId } = await roomAcross(one, three);
    await three.kill();
    // No goodbye from a killed instance: it is forgotten once it has been silent too long.
    await presenceOf(o, [ownerId], 'the guest gone with their instance', 30000);
    await closeAll(o);
  } finally {
    await three.stop();
  }
});
