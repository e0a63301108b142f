// Room sockets on one instance (SQLite) last only while what let them in does: each way of
// taking it back closes the socket with 4001, a write sent right after is never stored, and the
// device's next signed request already sees the end.
// And what one person may take of rooms: sockets per room (the owner always gets in) and one
// pace of requests across all their sockets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { makeRoomOwner, bringIn, connect, roomAddress, roomClient } from '../lib/rooms.mjs';
import { takeBacks, takeBack } from '../lib/room_authority.mjs';

let srv;
before(async () => {
  srv = await startServer({ web: false, args: ['--room-max-sockets', '3', '--room-max-person-sockets', '2', '--room-requests-per-second', '1'] });
});
after(() => srv?.stop());

for (const [name, act, deviceOnly, after] of takeBacks) {
  test(`a room socket ends with 4001 when ${name}; a write after it is never stored`, async () => {
    assert.equal((await takeBack(act, deviceOnly, srv, srv, after)).code, 4001);
  });
}

test('one person holds at most --room-max-person-sockets of a room; the owner always gets in', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const [ann, bob] = [await makeClient(srv.url), await makeClient(srv.url)];
  await bringIn(owner, room.id, ann);
  await bringIn(owner, room.id, bob);
  const refusedWith = async (client) => (await roomClient(await roomAddress(client, srv.url, room.id)).closed).code;

  const held = [await connect(ann, srv.url, room.id), await connect(ann, srv.url, room.id)];
  assert.equal(await refusedWith(ann), 1013, 'a third socket of one member');
  held.push(await connect(bob, srv.url, room.id));
  assert.equal(await refusedWith(bob), 1013, 'the room is full for members');
  held.push(await connect(owner, srv.url, room.id), await connect(owner, srv.url, room.id));
  assert.equal(await refusedWith(owner), 1013, 'the owner is bounded like anyone');
  for (const c of held) c.ws.close();
});

test('the request pace is one person\'s across all their sockets and rooms; others keep theirs', async () => {
  // One a second, bursts of two: on three sockets, per-socket pacing would answer six at once.
  const first = await makeRoomOwner(srv, makeClient);
  const second = (await first.owner.call('POST', '/v1/rooms', { cartridge_id: first.cart.id })).body;
  const guest = await makeClient(srv.url);
  await bringIn(first.owner, first.room.id, guest);
  const mine = [await connect(first.owner, srv.url, first.room.id), await connect(first.owner, srv.url, first.room.id),
    await connect(first.owner, srv.url, second.id)];
  const answers = await Promise.allSettled(mine.flatMap((c) => [1, 2].map(() => c.request({ op: 'reminders' }))));
  const served = answers.filter((a) => a.status === 'fulfilled' && a.value.ok).length;
  assert.ok(served >= 2 && served <= 4, `${served} of 6 requests served at once`);
  assert.ok(answers.some((a) => a.status === 'fulfilled' && /Too many/.test(a.value.error)), 'the rest were refused');

  const theirs = await connect(guest, srv.url, first.room.id);
  assert.equal((await theirs.request({ op: 'reminders' })).ok, true, 'another person in the same room is served');
  for (const c of [...mine, theirs]) c.ws.close();
});
