// Sync hints through the real service: a device's signed socket hears, at once, that another
// device of its person stored a change, and nobody else does; the socket is bounded, only
// listens, and follows a device that joins another person or is removed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { roomClient, socketAddress } from '../lib/rooms.mjs';

const HINTS = '/v1/sync/ws';
let srv;
before(async () => { srv = await startServer({ web: false, args: ['--max-sync-sockets-per-person', '3'] }); });
after(() => srv?.stop());

async function listen(client) {
  const c = roomClient(await socketAddress(client, srv.url, HINTS));
  await c.opened;
  return c;
}

/** Links `joining` to `owner`'s person. */
async function link(owner, joining, role) {
  const code = (await owner.call('POST', '/v1/links')).body.code;
  const claim = (await joining.call('POST', '/v1/links/claim', { code, device_name: 'Other', ...(role ? { role } : {}) })).body;
  assert.equal((await owner.call('POST', `/v1/links/${claim.id}/approve`)).status, 200);
}

const push = async (client, ck, changes) => {
  const r = await client.call('POST', `/v1/store/${encodeURIComponent(ck)}`, { changes });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
};
const isHint = (m) => m.ev === 'store';

test('a stored change is hinted to the person\'s other devices only, after it is stored', async () => {
  const laptop = await makeClient(srv.url);
  const phone = await makeClient(srv.url);
  const stranger = await makeClient(srv.url);
  await link(laptop, phone);
  const [hearsLaptop, hearsPhone, hearsStranger] = await Promise.all([laptop, phone, stranger].map(listen));

  const stored = await push(laptop, 'builtin:notes', [{ key: 'notes', value: ['milk'] }]);
  const hint = await hearsPhone.next(isHint, 'the phone\'s hint');
  assert.deepEqual(hint, { ev: 'store', cart: 'builtin:notes', cursor: stored.cursor });
  // The hinted change is there to fetch.
  const page = (await phone.call('GET', `/v1/store/builtin%3Anotes?since=${hint.cursor - 1}`)).body;
  assert.deepEqual(page.items, [{ key: 'notes', value: ['milk'] }]);

  // A batch the service refuses whole stores nothing and hints nothing; the next one does.
  const refused = await push(laptop, 'c_abc', [{ key: 'big', value: 'x'.repeat((1 << 20) + 1) }]);
  assert.equal(refused.refused[0].error, 'value_too_large');
  const next = await push(phone, 'c_abc', [{ key: 'small', value: 1 }]);
  // The laptop's first hint is the phone's write: it heard nothing of its own, nor of the refusal.
  assert.deepEqual(await hearsLaptop.next(() => true, 'the laptop\'s first frame'), { ev: 'store', cart: 'c_abc', cursor: next.cursor });
  assert.equal(hearsPhone.frames.filter(isHint).length, 1, 'the phone hears nothing of its own write');
  await push(stranger, 'builtin:notes', [{ key: 'mine', value: 1 }]);
  assert.deepEqual(hearsStranger.frames, [], 'a stranger hears nothing of another person');
  for (const c of [hearsLaptop, hearsPhone, hearsStranger]) { c.ws.close(); await c.closed; }
});

test('the socket only listens, takes only signed person devices, and is bounded per person', async () => {
  const ana = await makeClient(srv.url);
  const talker = await listen(ana);
  talker.send('{"op":"set"}');
  assert.equal((await talker.closed).code, 1008);

  const unsigned = roomClient(`${srv.url.replace(/^http/, 'ws')}${HINTS}`);
  await assert.rejects(unsigned.opened, (e) => e.status === 401);
  const agent = await makeClient(srv.url);
  await link(ana, agent, 'agent');
  await assert.rejects(roomClient(await socketAddress(agent, srv.url, HINTS)).opened, (e) => e.status === 403);
  // A replayed address is refused like any replayed request.
  const nonce = 'AAAAAAAAAAAAAAAAAAAAAA';
  const first = roomClient(await socketAddress(ana, srv.url, HINTS, { nonce }));
  await first.opened;
  await assert.rejects(roomClient(await socketAddress(ana, srv.url, HINTS, { nonce })).opened, (e) => e.status === 401);

  // Three sockets at most per person (the replay test's first socket is one): the fourth is
  // closed as soon as it opens, and a place frees when one closes.
  const held = [await listen(ana), await listen(ana)];
  const extra = await listen(ana);
  assert.equal((await extra.closed).code, 1013);
  held[0].ws.close();
  await held[0].closed;
  const again = await listen(ana);
  await push(ana, 'k', [{ key: 'x', value: 1 }]);
  const bo = await makeClient(srv.url);
  await link(ana, bo);
  await push(bo, 'k', [{ key: 'x', value: 2 }]);
  assert.equal((await again.next(isHint, 'a hint on the freed place')).cart, 'k');
  // `first`, `held[1]` and `again` stay open: the service stops under them at the end of the
  // file, and must still free every socket (a sanitized build checks as it exits).
});

test('a device that joins another person, or is removed, is closed and hears only what it is now', async () => {
  const ana = await makeClient(srv.url);
  const bo = await makeClient(srv.url);
  const boHears = await listen(bo);
  await link(ana, bo);
  assert.equal((await boHears.closed).code, 1013, 'the old person\'s socket is closed on joining');
  const rejoined = await listen(bo);
  const stored = await push(ana, 'builtin:dice', [{ key: 'rolls', value: [6] }]);
  assert.deepEqual(await rejoined.next(isHint, 'ana\'s hint on bo\'s new socket'), { ev: 'store', cart: 'builtin:dice', cursor: stored.cursor });

  assert.equal((await ana.call('DELETE', `/v1/devices/${encodeURIComponent(bo.identity.key)}`)).status, 200);
  assert.equal((await rejoined.closed).code, 1013);
  await assert.rejects(roomClient(await socketAddress(bo, srv.url, HINTS)).opened, (e) => e.status >= 400 && e.status < 500);
});
