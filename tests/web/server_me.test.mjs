// The person behind a device: /v1/me, the development plan switch, blocks and rooms.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';

let srv, ana, bo;
before(async () => {
  srv = await startServer({ web: false, dev: true });
  ana = await makeClient(srv.url);
  bo = await makeClient(srv.url, { alg: 'p256' });
});
after(() => srv?.stop());

test('GET /v1/me answers the fields the shell reads', async () => {
  const me = (await ana.call('GET', '/v1/me')).body;
  assert.match(me.person.id, /^p_[a-z0-9]+$/);
  assert.equal(me.person.display_name, '');
  assert.equal(me.device, ana.key);
  assert.equal(me.role, 'device');
  assert.equal(me.devices.length, 1);
  assert.deepEqual(Object.keys(me.devices[0]).sort(), ['key', 'last_seen_at', 'name', 'role']);
  assert.ok(Math.abs(Date.parse(me.devices[0].last_seen_at) - Date.now()) < 60_000);
  assert.deepEqual(me.plan, { plan: 'free', status: 'active', grace_until: null });
  assert.deepEqual(me.ai, { available: false, free_left: 3, credits: 0 });
});

test('the display name: at most 40 characters on one line', async () => {
  const forty = 'Zoë 🦊' + 'x'.repeat(35);  // 40 characters, more bytes
  const ok = await ana.call('POST', '/v1/me', { display_name: forty });
  assert.equal(ok.status, 200, JSON.stringify(ok.body));
  assert.equal(ok.body.person.display_name, forty);
  const spaced = await ana.call('POST', '/v1/me', { display_name: '  Ana  ' });
  assert.equal(spaced.body.person.display_name, '  Ana  ');  // kept as typed
  for (const [body, code] of [
    [{ display_name: forty + 'y' }, 'bad_display_name'],
    [{ display_name: 'two\nlines' }, 'bad_display_name'],
    [{ display_name: 7 }, 'bad_display_name'],
    [{}, 'bad_display_name'],
    ['{"display_name":', 'bad_json'],
    [[1, 2], 'bad_json'],
  ]) {
    const r = await ana.call('POST', '/v1/me', typeof body === 'string' ? body : body);
    assert.equal(r.status, 400, JSON.stringify(body));
    assert.equal(r.body.error, code, JSON.stringify(body));
  }
  assert.equal((await ana.call('GET', '/v1/me')).body.person.display_name, '  Ana  ');
  assert.equal((await bo.call('GET', '/v1/me')).body.person.display_name, '');
});

test('the development plan switch, and its absence on a normal service', async () => {
  const live = await bo.call('POST', '/dev/plan', { plan: 'live' });
  assert.equal(live.status, 200, JSON.stringify(live.body));
  assert.deepEqual((await bo.call('GET', '/v1/me')).body.plan, { plan: 'live', status: 'active', grace_until: null });
  await bo.call('POST', '/dev/plan', { plan: 'live', status: 'ended' });
  assert.equal((await bo.call('GET', '/v1/me')).body.plan.status, 'ended');
  const grace = (await bo.call('POST', '/dev/plan', { plan: 'live_plus', status: 'grace' })).body.plan;
  assert.ok(Date.parse(grace.grace_until) > Date.now());
  assert.equal((await bo.call('POST', '/dev/plan', { plan: 'gold' })).body.error, 'bad_plan');
  assert.equal((await ana.call('GET', '/v1/me')).body.plan.plan, 'free');

  const prod = await startServer({ web: false, dev: false });
  try {
    const c = await makeClient(prod.url);
    const r = await c.call('POST', '/dev/plan', { plan: 'live' });
    assert.equal(r.status, 404);
  } finally { await prod.stop(); }
});

test('blocks are per person; rooms start empty', async () => {
  const boId = (await bo.call('GET', '/v1/me')).body.person.id;
  const anaId = (await ana.call('GET', '/v1/me')).body.person.id;
  await bo.call('POST', '/v1/me', { display_name: 'Bo' });
  assert.deepEqual((await ana.call('GET', '/v1/blocks')).body, { blocks: [] });
  assert.equal((await ana.call('POST', '/v1/blocks', { person_id: boId })).status, 200);
  assert.equal((await ana.call('POST', '/v1/blocks', { person_id: boId })).status, 200);
  assert.deepEqual((await ana.call('GET', '/v1/blocks')).body, { blocks: [{ person_id: boId, display_name: 'Bo' }] });
  assert.deepEqual((await bo.call('GET', '/v1/blocks')).body, { blocks: [] });

  for (const [body, status, code] of [
    [{ person_id: anaId }, 400, 'cant_block_self'],
    [{ person_id: 'p_nobodyatall' }, 404, 'no_such_person'],
    [{ person_id: 'robert' }, 400, 'bad_person'],
    [{}, 400, 'bad_person'],
  ]) {
    const r = await ana.call('POST', '/v1/blocks', body);
    assert.equal(r.status, status, JSON.stringify(body));
    assert.equal(r.body.error, code);
  }
  // Bo can't lift Ana's block: he only ever changes his own list.
  await bo.call('DELETE', `/v1/blocks/${boId}`);
  assert.equal((await ana.call('GET', '/v1/blocks')).body.blocks.length, 1);
  assert.equal((await ana.call('DELETE', `/v1/blocks/${boId}`)).status, 200);
  assert.deepEqual((await ana.call('GET', '/v1/blocks')).body, { blocks: [] });

  assert.deepEqual((await ana.call('GET', '/v1/rooms')).body, { rooms: [] });
});

test('download my data, then delete everything', async () => {
  const { cartridgeZip } = await import('../lib/packages.mjs');
  const zoe = await makeClient(srv.url);
  const friend = await makeClient(srv.url);
  await zoe.call('POST', '/v1/me', { display_name: 'Zoe' });
  const cart = (await zoe.call('POST', '/v1/cartridges', { name: 'Zoe notes' })).body;
  await zoe.call('POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip('zoe'));
  await zoe.call('POST', '/v1/store/builtin%3Anotes', { changes: [{ key: 'n1', value: { text: 'hi' } }, { key: 'gone', removed: true }] });
  const friendId = (await friend.call('GET', '/v1/me')).body.person.id;
  await zoe.call('POST', '/v1/blocks', { person_id: friendId });
  const copy = (await friend.call('POST', `/v1/cartridges/${cart.id}/copy`)).body;

  const exported = await zoe.call('GET', '/v1/me/export');
  assert.equal(exported.status, 200);
  const data = exported.body;
  assert.equal(data.person.display_name, 'Zoe');
  assert.deepEqual(data.devices.map((d) => d.key), [zoe.key]);
  assert.deepEqual(data.cartridges.map((c) => c.id), [cart.id]);
  assert.deepEqual(data.store, { 'builtin:notes': { n1: { text: 'hi' } } });
  assert.deepEqual(data.blocks.map((b) => b.person_id), [friendId]);

  for (const body of [{}, { confirm: 'delete' }, { confirm: ' DELETE' }]) {
    const r = await zoe.call('POST', '/v1/me/delete', body);
    assert.equal(r.status, 400, JSON.stringify(body));
    assert.equal(r.body.error, 'confirm_needed');
  }
  const oldId = data.person.id;
  assert.equal((await zoe.call('POST', '/v1/me/delete', { confirm: 'DELETE' })).status, 200);

  // The same key now starts over as someone new, with nothing.
  const after = (await zoe.call('GET', '/v1/me')).body;
  assert.notEqual(after.person.id, oldId);
  assert.deepEqual((await zoe.call('GET', '/v1/cartridges')).body.cartridges, []);
  assert.deepEqual((await zoe.call('GET', '/v1/store/builtin%3Anotes?since=0')).body.items, []);
  assert.equal((await friend.call('GET', `/v1/cartridges/${cart.id}/meta`)).status, 404);
  // The copy the friend took is the friend's and stays.
  const opened = await friend.call('POST', `/v1/cartridges/${copy.id}/open`);
  assert.match(await (await fetch(srv.url + opened.body.path)).text(), /zoe/);
});
