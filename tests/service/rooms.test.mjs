// Live rooms on the real service: the REST routes (make, list, invite, join, let in, settings,
// leave, snapshot), the room socket (hello, change, presence, notify, replies, and who waits for
// the owner), what a hostile client can't do to a room, and paused rooms when the owner's plan
// ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { roomAddress, roomClient, makeRoomOwner, bringIn, connect, socketAddress } from '../lib/rooms.mjs';

let srv;
before(async () => { srv = await startServer({ web: false, args: ['--room-max-items', '5', '--room-requests-per-second', '10'] }); });
after(() => srv?.stop());

const personId = async (c) => (await c.call('GET', '/v1/me')).body.person.id;

test('a room is made only on a live plan, from one of your own cartridges with a version', async () => {
  const free = await makeClient(srv.url);
  const cart = (await free.call('POST', '/v1/cartridges', { name: 'Mine' })).body;
  const refused = await free.call('POST', '/v1/rooms', { cartridge_id: cart.id });
  assert.equal(refused.status, 402);
  assert.equal(refused.body.error, 'plan_needed');

  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const other = (await owner.call('POST', '/v1/cartridges', { name: 'Empty' })).body;
  for (const [body, status] of [[{ cartridge_id: other.id }, 409], [{ cartridge_id: cart.id }, 404], [{}, 404]]) {
    assert.equal((await owner.call('POST', '/v1/rooms', body)).status, status, JSON.stringify(body));
  }
  const list = (await owner.call('GET', '/v1/rooms')).body.rooms;
  assert.equal(list.length, 1);
  const ownerId = await personId(owner);
  assert.deepEqual({ ...list[0], created_at: undefined }, {
    id: room.id, name: 'Groceries', state: 'live', my_status: 'member', members: 1, pending: 0,
    owner: ownerId, cartridge_id: room.cartridge_id, approve_members: true, delete_after: null, created_at: undefined,
    icon_url: `/icons/${room.cartridge_id}/1.svg`,
  });
});

test('invite, join while approval is on, let in or turn away, and settings', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const invite = (await owner.call('POST', `/v1/rooms/${room.id}/invites`)).body;
  assert.match(invite.code, /^[34679ACDEFGHJKMNPQRTUVWXY]{4}-[34679ACDEFGHJKMNPQRTUVWXY]{4}$/);
  assert.ok(Date.parse(invite.expires_at) > Date.now());

  const ann = await makeClient(srv.url);
  await ann.call('POST', '/v1/me', { display_name: 'Ann' });
  const joined = (await ann.call('POST', '/v1/rooms/join', { code: invite.code.toLowerCase().replace('-', ' ') })).body;
  assert.deepEqual(joined, { status: 'pending', name: 'Groceries', room: room.id });
  assert.equal((await ann.call('GET', '/v1/rooms')).body.rooms[0].my_status, 'pending');
  // Waiting isn't being in: no socket, no cartridge, no snapshot.
  await assert.rejects(roomClient(await roomAddress(ann, srv.url, room.id)).opened, (e) => e.status === 404);
  assert.equal((await ann.call('POST', `/v1/cartridges/${room.cartridge_id}/open`)).status, 404);
  assert.equal((await ann.call('GET', `/v1/rooms/${room.id}/snapshot`)).status, 404);

  const pending = (await owner.call('GET', `/v1/rooms/${room.id}/pending`)).body.pending;
  assert.deepEqual(pending.map((p) => p.display_name), ['Ann']);
  assert.equal((await ann.call('GET', `/v1/rooms/${room.id}/pending`)).status, 404, 'only the owner sees who waits');
  assert.equal((await owner.call('GET', '/v1/rooms')).body.rooms[0].pending, 1);
  assert.equal((await owner.call('POST', `/v1/rooms/${room.id}/members/${pending[0].person_id}/approve`)).status, 200);
  assert.equal((await owner.call('POST', `/v1/rooms/${room.id}/members/${pending[0].person_id}/approve`)).status, 404);
  const annRoom = (await ann.call('GET', '/v1/rooms')).body.rooms[0];
  assert.equal(annRoom.my_status, 'member');
  assert.equal(annRoom.members, 2);
  assert.equal((await ann.call('POST', `/v1/cartridges/${room.cartridge_id}/open`)).status, 200, 'a member opens the room\'s cartridge');

  // Turned away: out of the list.
  const bob = await makeClient(srv.url);
  await bob.call('POST', '/v1/rooms/join', { code: invite.code });
  await owner.call('POST', `/v1/rooms/${room.id}/members/${await personId(bob)}/deny`);
  assert.deepEqual((await bob.call('GET', '/v1/rooms')).body.rooms, []);

  // Without approval a join is in at once; only the owner changes settings.
  assert.equal((await ann.call('POST', `/v1/rooms/${room.id}/settings`, { approve_members: false })).status, 404);
  assert.equal((await owner.call('POST', `/v1/rooms/${room.id}/settings`, { approve_members: 'no' })).status, 400);
  assert.equal((await owner.call('POST', `/v1/rooms/${room.id}/settings`, { approve_members: false })).status, 200);
  const cy = await makeClient(srv.url);
  assert.equal((await cy.call('POST', '/v1/rooms/join', { code: invite.code })).body.status, 'member');
});

test('who waits: the owner\'s open sockets hear it at once, nobody else does; the one let in hears it on their sync socket', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient, 'Olga');
  const guest = await makeClient(srv.url);
  await bringIn(owner, room.id, guest, 'Gus');
  const o = await connect(owner, srv.url, room.id);
  const g = await connect(guest, srv.url, room.id);
  const isWaiting = (m) => m.ev === 'waiting';
  assert.deepEqual(await o.next(isWaiting, 'the count as the owner connects'), { ev: 'waiting', pending: 0 });

  const invite = (await owner.call('POST', `/v1/rooms/${room.id}/invites`)).body;
  const [ann, bob] = [await makeClient(srv.url), await makeClient(srv.url)];
  await ann.call('POST', '/v1/me', { display_name: 'Ann' });
  const annHears = roomClient(await socketAddress(ann, srv.url, '/v1/sync/ws'));
  await annHears.opened;
  for (const [who, pending, asked] of [[ann, 1, 'Ann'], [bob, 2, '']]) {
    await who.call('POST', '/v1/rooms/join', { code: invite.code });
    assert.deepEqual(await o.next(isWaiting, `${asked || 'a nameless person'} asking`), { ev: 'waiting', pending, asked });
  }
  await ann.call('POST', '/v1/rooms/join', { code: invite.code });  // asking again tells nobody again

  await owner.call('POST', `/v1/rooms/${room.id}/members/${await personId(ann)}/approve`);
  assert.deepEqual(await o.next(isWaiting, 'the count after letting Ann in'), { ev: 'waiting', pending: 1 });
  assert.deepEqual(await annHears.next(() => true, 'Ann\'s hint'), { ev: 'rooms' });
  await bob.call('POST', `/v1/rooms/${room.id}/leave`);
  assert.deepEqual(await o.next(isWaiting, 'the count after Bob gave up'), { ev: 'waiting', pending: 0 });

  // Only the owner hears who waits: a member's socket, and a socket the owner opens later, are told only the count.
  const later = await connect(owner, srv.url, room.id);
  assert.deepEqual(await later.next(isWaiting, 'the count on a later socket'), { ev: 'waiting', pending: 0 });
  await g.request({ op: 'reminders' });  // the guest's socket has had its frames in order up to here
  assert.deepEqual(g.frames.filter(isWaiting), []);
  assert.equal(o.frames.filter(isWaiting).length, 5, 'told once for each change');
  for (const c of [o, g, later, annHears]) { c.ws.close(); await c.closed; }
});

test('wrong invite codes are refused and then slowed down', async () => {
  const guesser = await makeClient(srv.url);
  const first = await guesser.call('POST', '/v1/rooms/join', { code: 'AAAA-AAAA' });
  assert.equal(first.status, 404);
  assert.equal(first.body.error, 'invite_not_found');
  let last;
  for (let i = 0; i < 12; i++) last = await guesser.call('POST', '/v1/rooms/join', { code: 'AAAA-AAAA' });
  assert.equal(last.status, 429);
  assert.ok(Number(last.headers.get('retry-after')) > 0);

  // New keys from the same address use up its count too; someone else's wrong codes there
  // never block a right one.
  for (let k = 0; k < 2; k++) {
    const more = await makeClient(srv.url);
    for (let i = 0; i < 10; i++) assert.equal((await more.call('POST', '/v1/rooms/join', { code: 'AAAA-AAAA' })).status, 404);
  }
  const fresh = await makeClient(srv.url);
  assert.equal((await fresh.call('POST', '/v1/rooms/join', { code: 'AAAA-AAAB' })).status, 429);
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const invite = (await owner.call('POST', `/v1/rooms/${room.id}/invites`)).body;
  const joined = await fresh.call('POST', '/v1/rooms/join', { code: invite.code });
  assert.equal(joined.status, 200);
  assert.equal(joined.body.room, room.id);
});

test('a room keeps its 20 newest invite codes: the 21st lets the oldest go', async (t) => {
  // A service of its own: the wrong codes of other tests count against this address.
  const own = await startServer({ web: false });
  t.after(() => own.stop());
  const { owner, room } = await makeRoomOwner(own, makeClient);
  const codes = [];
  for (let i = 0; i < 21; i++) codes.push((await owner.call('POST', `/v1/rooms/${room.id}/invites`)).body.code);
  const join = async (code) => (await (await makeClient(own.url)).call('POST', '/v1/rooms/join', { code })).status;
  assert.deepEqual([await join(codes[0]), await join(codes[1]), await join(codes[20])], [404, 200, 200]);
});

test('a room holds at most --room-max-members people, counting those waiting', async (t) => {
  const small = await startServer({ web: false, args: ['--room-max-members', '3'] });
  t.after(() => small.stop());
  const { owner, room } = await makeRoomOwner(small, makeClient);
  await bringIn(owner, room.id, await makeClient(small.url), 'In');
  const waiting = await makeClient(small.url);
  const invite = (await owner.call('POST', `/v1/rooms/${room.id}/invites`)).body;
  assert.equal((await waiting.call('POST', '/v1/rooms/join', { code: invite.code })).body.status, 'pending');
  const late = await makeClient(small.url);
  const refused = await late.call('POST', '/v1/rooms/join', { code: invite.code });
  assert.equal(refused.status, 409);
  assert.equal(refused.body.error, 'room_full');
  assert.match(refused.body.message, /at most 3 people/);
  // Someone already counted asks again and keeps their place.
  assert.equal((await waiting.call('POST', '/v1/rooms/join', { code: invite.code })).body.status, 'pending');
  await owner.call('POST', `/v1/rooms/${room.id}/members/${await personId(waiting)}/deny`);
  assert.equal((await late.call('POST', '/v1/rooms/join', { code: invite.code })).body.status, 'pending');
});

test('the socket: hello with the data and who is here, changes to everyone, presence, notify', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient, 'Olga');
  const guest = await makeClient(srv.url);
  await bringIn(owner, room.id, guest, 'Gus');
  const [ownerId, guestId] = [await personId(owner), await personId(guest)];

  const a = await connect(owner, srv.url, room.id);
  assert.deepEqual(a.hello, { ev: 'hello', items: {}, people: [{ id: ownerId, name: 'Olga' }], me: { id: ownerId, name: 'Olga' } });
  const set = await a.request({ op: 'set', key: 'item:1', value: { text: 'Milk', n: 2 } });
  assert.deepEqual(set, { rid: 1, ok: true, result: { key: 'item:1', v: 1 } });
  const own = await a.next((m) => m.ev === 'change', 'the change of its own write');
  assert.equal(own.by, ownerId);

  const b = await connect(guest, srv.url, room.id);
  assert.deepEqual(b.hello.items['item:1'].value, { text: 'Milk', n: 2 });
  assert.equal(b.hello.items['item:1'].v, 1);
  assert.deepEqual(b.hello.people.map((p) => p.name), ['Olga', 'Gus']);
  const came = await a.next((m) => m.ev === 'presence', 'presence');
  assert.deepEqual(came.people.map((p) => p.id), [ownerId, guestId]);

  await b.request({ op: 'set', key: 'item:1', value: { text: 'Oat milk' } });
  const seen = await a.next((m) => m.ev === 'change' && m.by === guestId, 'the guest\'s change');
  assert.deepEqual({ ...seen, at: undefined }, { ev: 'change', key: 'item:1', value: { text: 'Oat milk' }, v: 2, by: guestId, at: undefined });
  assert.ok(Date.parse(seen.at) > 0);
  await b.request({ op: 'del', key: 'item:1' });
  const gone = await a.next((m) => m.ev === 'change' && m.deleted, 'the deletion');
  assert.equal(gone.v, 3);
  assert.equal((await b.request({ op: 'del', key: 'item:1' })).ok, true, 'removing a missing key is no error');

  // Notify: others by default, everyone with "all"; a bad one is refused with a reason.
  assert.deepEqual((await b.request({ op: 'notify', title: 'At the shop', body: '' })).result, { delivered: 1, kept: 0 });
  assert.deepEqual(await a.next((m) => m.ev === 'notify', 'notify'), { ev: 'notify', title: 'At the shop', body: '' });
  assert.deepEqual((await b.request({ op: 'notify', title: 'All', body: 'x', to: 'all' })).result, { delivered: 2, kept: 0 });
  for (const op of [{ op: 'notify', body: 'no title' }, { op: 'notify', title: 'x', to: 'me' }, { op: 'set', value: 1 }, { op: 'set', key: 'k' }, { op: 'fly' }]) {
    const r = await b.request(op);
    assert.equal(r.ok, false, JSON.stringify(op));
    assert.equal(typeof r.error, 'string');
  }

  b.ws.close();
  const left = await a.next((m) => m.ev === 'presence', 'presence after leaving');
  assert.deepEqual(left.people.map((p) => p.id), [ownerId]);
  a.ws.close();
});

test('requests sent together take effect in the order sent, each write acknowledged once stored', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const guest = await makeClient(srv.url);
  await bringIn(owner, room.id, guest);
  const [a, b] = [await connect(owner, srv.url, room.id), await connect(guest, srv.url, room.id)];
  // Pipelined: writes of two keys from two sockets, a removal, and a notify after them.
  const sent = [];
  for (let i = 1; i <= 8; i++) {
    sent.push(a.request({ op: 'set', key: 'a', value: i }));
    sent.push(b.request({ op: 'set', key: 'b', value: i }));
  }
  sent.push(a.request({ op: 'del', key: 'a' }));
  sent.push(a.request({ op: 'notify', title: 'done' }));
  for (const r of await Promise.all(sent)) assert.equal(r.ok, true, JSON.stringify(r));
  await b.next((m) => m.ev === 'notify', 'the notify');
  const seen = b.frames.filter((m) => m.ev === 'change' || m.ev === 'notify').map((m) => (m.ev === 'notify' ? 'notify' : `${m.key}${m.deleted ? '-' : m.value}`));
  assert.deepEqual(seen.filter((x) => x.startsWith('a') || x === 'notify'), ['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a-', 'notify']);
  assert.deepEqual(seen.filter((x) => x.startsWith('b')), ['b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'b8']);
  const vs = b.frames.filter((m) => m.ev === 'change' && m.key === 'b').map((m) => m.v);
  assert.deepEqual(vs, [1, 2, 3, 4, 5, 6, 7, 8]);
  a.ws.close();
  b.ws.close();
});

test('the room\'s stated limits: items, value size, key size', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const a = await connect(owner, srv.url, room.id);
  for (let i = 0; i < 5; i++) assert.equal((await a.request({ op: 'set', key: `k${i}`, value: i })).ok, true);
  const full = await a.request({ op: 'set', key: 'k5', value: 5 });
  assert.equal(full.ok, false);
  assert.match(full.error, /full/);
  assert.equal((await a.request({ op: 'set', key: 'k0', value: 'replaced' })).ok, true, 'replacing a key still works');
  assert.match((await a.request({ op: 'set', key: 'k1', value: 'x'.repeat(17000) })).error, /too large/);
  assert.match((await a.request({ op: 'set', key: 'x'.repeat(201), value: 1 })).error, /key/);
  a.ws.close();
});

test('the per-room flags: value and room bytes, frame size (sockets: server_room_authority)', async (t) => {
  const small = await startServer({ web: false, args: ['--room-max-value-bytes', '600', '--room-max-bytes', '1024', '--max-frame-bytes', '2048'] });
  t.after(() => small.stop());
  const { owner, room } = await makeRoomOwner(small, makeClient);
  const [a, b] = [await connect(owner, small.url, room.id), await connect(owner, small.url, room.id)];

  assert.match((await a.request({ op: 'set', key: 'big', value: 'x'.repeat(600) })).error, /too large/);
  assert.equal((await a.request({ op: 'set', key: 'one', value: 'x'.repeat(500) })).ok, true);
  const full = await a.request({ op: 'set', key: 'two', value: 'x'.repeat(580) });
  assert.equal(full.ok, false, 'past --room-max-bytes');
  assert.match(full.error, /full/);
  b.send(JSON.stringify({ rid: 1, op: 'notify', title: 'x'.repeat(2100) }));
  assert.equal((await b.closed).code, 1009, 'a frame past --max-frame-bytes');
  a.ws.close();
});

test('hostile sockets: strangers, replays, garbage, floods; the room stays whole', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const keeper = await connect(owner, srv.url, room.id);
  await keeper.request({ op: 'set', key: 'safe', value: 'kept' });

  // A signed address of someone who isn't in the room, and a replayed address.
  const stranger = await makeClient(srv.url);
  await assert.rejects(roomClient(await roomAddress(stranger, srv.url, room.id)).opened, (e) => e.status === 404);
  const fixed = { nonce: 'AAAAAAAAAAAAAAAAAAAAAA' };
  const once = roomClient(await roomAddress(owner, srv.url, room.id, fixed));
  await once.opened;
  await assert.rejects(roomClient(await roomAddress(owner, srv.url, room.id, fixed)).opened, (e) => e.status === 401);
  once.ws.close();
  // A forged signature.
  const forged = (await roomAddress(owner, srv.url, room.id)).replace(/qb_sig=[^&]+/, `qb_sig=${'A'.repeat(86)}`);
  await assert.rejects(roomClient(forged).opened, (e) => e.status === 401);

  // Frames that aren't requests close that socket only; so do a text no storage can keep (U+0000)
  // and a frame of more values than --max-json-nodes.
  const manyValues = JSON.stringify({ op: 'set', key: 'a', value: new Array(20000).fill(0), rid: 1 });
  for (const [frame, code] of [['not json', 1007], ['[1,2]', 1007], ['{"op":"set","key":"a","value":1}', 1007], ['['.repeat(100) + ']'.repeat(100), 1007], ['x'.repeat(70000), 1009],
    ['{"op":"set","key":"a\\u0000b","value":1,"rid":1}', 1007], ['{"op":"notify","title":"\\u0000","rid":1}', 1007], [manyValues, 1007]]) {
    const c = await connect(owner, srv.url, room.id);
    c.send(frame);
    assert.equal((await c.closed).code, code, frame.slice(0, 20));
  }

  // A flood from one member: refused with replies first, then cut off; the pace is theirs,
  // so the owner's requests go on being served.
  const flooder = await makeClient(srv.url);
  await bringIn(owner, room.id, flooder);
  const flood = await connect(flooder, srv.url, room.id);
  for (let i = 1; i <= 200; i++) flood.send(JSON.stringify({ op: 'set', key: 'flood', value: i, rid: i }));
  const ended = await flood.closed;
  assert.equal(ended.code, 1008);
  assert.ok(flood.frames.some((m) => m.ok === false && /Too many/.test(m.error)), 'refused requests were answered first');

  const after = await connect(owner, srv.url, room.id);
  assert.equal(after.hello.items.safe.value, 'kept');
  assert.deepEqual((await keeper.request({ op: 'set', key: 'still', value: true })).ok, true);
  keeper.ws.close();
  after.ws.close();
});

test('leaving, or blocking the owner, closes that person\'s sockets with 4001; blocking hides the owner\'s rooms and notifications', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const leaver = await makeClient(srv.url);
  const blocker = await makeClient(srv.url);
  await bringIn(owner, room.id, leaver);
  await bringIn(owner, room.id, blocker);

  const l = await connect(leaver, srv.url, room.id);
  assert.equal((await leaver.call('POST', `/v1/rooms/${room.id}/leave`)).status, 200);
  assert.equal((await l.closed).code, 4001);
  assert.deepEqual((await leaver.call('GET', '/v1/rooms')).body.rooms, []);
  assert.equal((await owner.call('POST', `/v1/rooms/${room.id}/leave`)).body.error, 'owner_cant_leave');

  const o = await connect(owner, srv.url, room.id);
  const b = await connect(blocker, srv.url, room.id);
  await blocker.call('POST', '/v1/blocks', { person_id: await personId(owner) });
  assert.equal((await b.closed).code, 4001);
  assert.deepEqual((await blocker.call('GET', '/v1/rooms')).body.rooms, []);
  assert.deepEqual((await o.request({ op: 'notify', title: 'Hey', to: 'all' })).result, { delivered: 1, kept: 0 }, 'the blocker gets none, now or later (the one is the owner\'s own)');
  assert.ok(!b.frames.some((m) => m.ev === 'notify'));
  const back = roomClient(await roomAddress(blocker, srv.url, room.id));
  assert.equal((await back.closed).code, 4001, 'a new socket of the blocker is closed at once');
  const invite = (await owner.call('POST', `/v1/rooms/${room.id}/invites`)).body;
  const stranger = await makeClient(srv.url);
  await stranger.call('POST', '/v1/blocks', { person_id: await personId(owner) });
  for (const who of [blocker, stranger]) {
    const refused = await who.call('POST', '/v1/rooms/join', { code: invite.code });
    assert.equal(refused.status, 409, JSON.stringify(refused.body));
    assert.equal(refused.body.error, 'owner_blocked');
    assert.match(refused.body.message, /^You blocked the owner of Groceries\. To join, unblock them in Me/);
  }
  assert.equal((await owner.call('GET', `/v1/rooms/${room.id}/pending`)).body.pending.length, 0, 'nobody waits unseen');
  await blocker.call('DELETE', `/v1/blocks/${await personId(owner)}`);
  const unblocked = await connect(blocker, srv.url, room.id);
  o.ws.close();
  unblocked.ws.close();
});

test('a plan that ends pauses the room: sockets closed with 4001, read-only snapshot, live again with the plan', async () => {
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const guest = await makeClient(srv.url);
  await bringIn(owner, room.id, guest);
  const g = await connect(guest, srv.url, room.id);
  await g.request({ op: 'set', key: 'list', value: ['eggs'] });

  await owner.call('POST', '/dev/plan', { plan: 'live', status: 'ended' });
  assert.equal((await g.closed).code, 4001);
  const listed = (await guest.call('GET', '/v1/rooms')).body.rooms[0];
  assert.equal(listed.state, 'frozen');
  const days = (Date.parse(listed.delete_after) - Date.now()) / 86400000;
  assert.ok(days > 29.9 && days <= 30, `deleted after 30 days, not ${days}`);
  // A paused room's socket opens only to be closed with 4001; no writes, no invites.
  const again = roomClient(await roomAddress(guest, srv.url, room.id));
  assert.equal((await again.closed).code, 4001);
  assert.equal((await owner.call('POST', `/v1/rooms/${room.id}/invites`)).body.error, 'room_paused');
  const snap = await guest.call('GET', `/v1/rooms/${room.id}/snapshot`);
  assert.equal(snap.status, 200);
  assert.deepEqual(snap.body.items, { list: ['eggs'] });

  await owner.call('POST', '/dev/plan', { plan: 'live' });
  const back = await connect(guest, srv.url, room.id);
  assert.deepEqual(back.hello.items.list.value, ['eggs']);
  back.ws.close();
});

test('an agent never sees or opens rooms', async () => {
  // An agent device is linked with the agent role; its refusal is the same on every room route.
  const { owner, room } = await makeRoomOwner(srv, makeClient);
  const link = (await owner.call('POST', '/v1/links')).body;
  const agent = await makeClient(srv.url);
  const claim = (await agent.call('POST', '/v1/links/claim', { code: link.code, device_name: 'Agent', role: 'agent' })).body;
  await owner.call('POST', `/v1/links/${claim.id}/approve`);
  const list = await agent.call('GET', '/v1/rooms');
  assert.equal(list.status, 403);
  await assert.rejects(roomClient(await roomAddress(agent, srv.url, room.id)).opened, (e) => e.status === 403);
});
