// Taking authority back from a room socket, for node tests on one instance or two: a guest's
// second device ("phone") holds a room socket, something ends what let it in, and the socket
// must close with 4001 while a write sent right after the end is never stored; the guest's
// first device holds a socket too, on `here`, which only the ends of the person or their seat
// close. `act` runs on instance `here` (clients made there); the phone's socket is on `there`.
import assert from 'node:assert/strict';
import { makeClient } from './client.mjs';
import { makeRoomOwner, bringIn, connect, roomAddress, roomClient } from './rooms.mjs';

/** `device` (on its own instance) joins the person of `by` through a link code. */
export async function linkTo(by, device) {
  const code = (await by.call('POST', '/v1/links')).body.code;
  const claim = await device.call('POST', '/v1/links/claim', { code, device_name: 'Phone' });
  assert.equal(claim.status, 200, JSON.stringify(claim.body));
  assert.equal((await by.call('POST', `/v1/links/${claim.body.id}/approve`)).status, 200);
}

/** Each way a room socket's authority ends: what is done, whether it ends only the device, and
 * who the device's next signed request is from: 'refused', 'someone else' (the person it
 * joined, or a new one once its person is erased) or 'the same' person. */
export const takeBacks = [
  ['its device removed', ({ guest, phone }) => guest.call('DELETE', `/v1/devices/${encodeURIComponent(phone.identity.key)}`), true, 'refused'],
  ['its device linked to another person', async ({ here, phone }) => {
    const other = await makeClient(here.url);
    await linkTo(other, phone);
    return { status: 200 };
  }, true, 'someone else'],
  ['its person erased', ({ guest }) => guest.call('POST', '/v1/me/delete', { confirm: 'DELETE' }), false, 'someone else'],
  ['its person left the room', ({ guest, room }) => guest.call('POST', `/v1/rooms/${room.id}/leave`), false, 'the same'],
  ['its person blocked the owner', ({ guest, ownerId }) => guest.call('POST', '/v1/blocks', { person_id: ownerId }), false, 'the same'],
  ['the owner\'s plan ended', ({ owner }) => owner.call('POST', '/dev/plan', { plan: 'free' }), false, 'the same'],
];

/** Who `device`'s signed request is from now: its person's id, or the refusal's code. */
async function signedAs(device) {
  const r = await device.call('GET', '/v1/me');
  return r.status === 200 ? r.body.person.id : r.body.error;
}

/** Runs one take-back: answers what the phone's socket closed with. `after` is the
 * take-back's last column: who the phone's next request on `there` is from. */
export async function takeBack(act, deviceOnly, here, there = here, after = 'the same') {
  const { owner, room } = await makeRoomOwner(here, makeClient, 'Olga');
  const guest = await makeClient(here.url);
  await bringIn(owner, room.id, guest, 'Gus');
  const phone = await makeClient(there.url);
  await linkTo(guest, phone);
  const ownerId = (await owner.call('GET', '/v1/me')).body.person.id;

  const p = await connect(phone, there.url, room.id);
  const laptop = await connect(guest, here.url, room.id);
  assert.equal((await p.request({ op: 'set', key: 'before', value: 1 })).ok, true, 'served while it may');
  const phoneWas = await signedAs(phone);  // and so known to `there` before the end
  const acted = await act({ here, owner, guest, phone, room, ownerId });
  // Its next request on `there`, sent once the end is stored, already sees it.
  const phoneIs = await signedAs(phone);
  const expected = { refused: 'device_removed', 'the same': phoneWas }[after];
  if (expected) assert.equal(phoneIs, expected, `the phone's request after the end: ${after}`);
  else assert.ok(phoneIs !== phoneWas && phoneIs.startsWith('p_'), `the phone's request after the end is from someone else, not ${phoneIs}`);
  assert.equal(acted.status, 200, JSON.stringify(acted.body));
  // Sent after the end was stored; it may reach the socket before the end does (another
  // instance hears of it over the bus).
  p.send(JSON.stringify({ rid: 99, op: 'set', key: 'after', value: 1 }));
  p.send(JSON.stringify({ rid: 100, op: 'remind', at: new Date(Date.now() + 3600e3).toISOString(), title: 'late' }));
  const closed = await p.closed;
  if (deviceOnly) {
    assert.equal((await laptop.request({ op: 'reminders' })).ok, true, 'the person\'s other device stays');
    laptop.ws.close();
  } else {
    assert.equal((await laptop.closed).code, 4001, 'the person\'s other device too');
  }
  assert.ok(!p.frames.some((m) => m.ok === true && m.rid >= 99), `nothing late was served: ${JSON.stringify(p.frames)}`);

  const snap = await owner.call('GET', `/v1/rooms/${room.id}/snapshot`);
  assert.equal(snap.status, 200);
  assert.deepEqual(snap.body.items, { before: 1 }, 'the write before the end is kept, the one after never stored');
  const o = await connect(owner, here.url, room.id).catch(() => null);  // a paused room closes at once
  if (o) {
    assert.deepEqual((await o.request({ op: 'reminders' })).result, [], 'no reminder after the end');
    o.ws.close();
  }
  // Coming back with the same device finds no room to be in.
  const again = roomClient(await roomAddress(phone, there.url, room.id));
  await again.opened.then(() => again.closed, () => null);  // refused, or closed once open
  again.ws.terminate();
  assert.ok(!again.frames.some((m) => m.ev === 'hello'), 'no hello after the end');
  return closed;
}
