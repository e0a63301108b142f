// The person behind a device: /v1/me, a device's own name, the development plan switch, blocks
// and rooms.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { makeRoomOwner, bringIn, connect } from '../lib/rooms.mjs';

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

test('the display name: trimmed, not empty, at most 40 characters on one line', async () => {
  const forty = 'Zoë 🦊' + 'x'.repeat(35);  // 40 characters, more bytes
  const ok = await ana.call('POST', '/v1/me', { display_name: ` ${forty}  ` });
  assert.equal(ok.status, 200, JSON.stringify(ok.body));
  assert.equal(ok.body.person.display_name, forty, 'the spaces around are not counted or kept');
  const spaced = await ana.call('POST', '/v1/me', { display_name: '  Ana  Lee ' });
  assert.equal(spaced.body.person.display_name, 'Ana  Lee');
  for (const [body, code] of [
    [{ display_name: '' }, 'empty_display_name'],
    [{ display_name: '    ' }, 'empty_display_name'],
    [{ display_name: forty + 'y' }, 'bad_display_name'],
    [{ display_name: ' \t ' }, 'bad_display_name'],
    [{ display_name: 'two\nlines' }, 'bad_display_name'],
    [{ display_name: 7 }, 'bad_display_name'],
    [{}, 'bad_display_name'],
    ['{"display_name":', 'bad_json'],
    [[1, 2], 'bad_json'],
  ]) {
    const r = await ana.call('POST', '/v1/me', typeof body === 'string' ? body : body);
    assert.equal(r.status, 400, JSON.stringify(body));
    assert.equal(r.body.error, code, JSON.stringify(body));
    assert.ok(r.body.message, JSON.stringify(body));
  }
  assert.equal((await ana.call('GET', '/v1/me')).body.person.display_name, 'Ana  Lee');
  assert.equal((await bo.call('GET', '/v1/me')).body.person.display_name, '');
});

test('a device names itself once; a name it has stays, and a bad one is refused', async () => {
  const cy = await makeClient(srv.url);
  for (const body of [{}, { name: '' }, { name: '   ' }, { name: 'x'.repeat(61) }, { name: 'two\nlines' }, { name: 7 }]) {
    const r = await cy.call('POST', '/v1/me/device', body);
    assert.deepEqual([r.status, r.body.error], [400, 'bad_device_name'], JSON.stringify(body));
  }
  assert.deepEqual((await cy.call('POST', '/v1/me/device', { name: 'Linux PC' })).body, { named: true });
  assert.deepEqual((await cy.call('POST', '/v1/me/device', { name: 'Other' })).body, { named: false });
  assert.deepEqual((await cy.call('GET', '/v1/me')).body.devices.map((d) => d.name), ['Linux PC']);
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

test("the export holds the person's Studio requests, rooms (a blocked owner's too), room items, reminders and kept notifications; erasure leaves their items to the room as Someone's", async () => {
  const { cartridgeZip } = await import('../lib/packages.mjs');
  const { owner: host, room } = await makeRoomOwner(srv, makeClient, 'Hana');
  const yui = await makeClient(srv.url);
  await bringIn(host, room.id, yui, 'Yui');
  const cart = (await yui.call('POST', '/v1/cartridges', { name: 'Yui list' })).body;
  await yui.call('POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip('yui'));
  const agent = await makeClient(srv.url);
  const link = (await yui.call('POST', '/v1/links')).body;
  const claim = await agent.call('POST', '/v1/links/claim', { code: link.code, role: 'agent', device_name: 'Helper' });
  assert.equal((await yui.call('POST', `/v1/links/${claim.body.id}/approve`)).status, 200);
  const asked = await yui.call('POST', `/v1/cartridges/${cart.id}/edits`, { prompt: 'Sort by aisle', brain: 'agent' });
  assert.equal(asked.status, 201, JSON.stringify(asked.body));

  const y = await connect(yui, srv.url, room.id);
  const h = await connect(host, srv.url, room.id);
  const yuiId = y.hello.me.id;
  assert.equal((await y.request({ op: 'set', key: 'oat-milk', value: { text: 'oat milk', qty: 2 } })).ok, true);
  assert.equal((await h.request({ op: 'set', key: 'bread', value: { text: 'bread' } })).ok, true);
  const at = new Date(Date.now() + 3600e3).toISOString();
  assert.equal((await y.request({ op: 'remind', at, title: 'Market', body: 'Bring bags' })).ok, true);
  // A notification kept for Yui while she is away; then she blocks the host. Both rooms and
  // notifications are still kept for her, so her export holds them.
  y.ws.close();
  await h.next((f) => f.ev === 'presence' && f.people.length === 1, 'Yui gone');
  assert.deepEqual((await h.request({ op: 'notify', title: 'Bread', body: 'got it' })).result, { delivered: 0, kept: 1 });
  const hostId = h.hello.me.id;
  assert.equal((await yui.call('POST', '/v1/blocks', { person_id: hostId })).status, 200);

  const data = (await yui.call('GET', '/v1/me/export')).body;
  assert.deepEqual(data.edits.map((e) => [e.cartridge_id, e.prompt, e.brain, e.status]), [[cart.id, 'Sort by aisle', 'agent', 'waiting_for_agent']]);
  assert.deepEqual(data.rooms.map((r) => [r.id, r.owner, r.my_status]), [[room.id, false, 'member']]);
  assert.deepEqual(data.written_in_rooms.map((i) => [i.room_id, i.key, i.value]), [[room.id, 'oat-milk', { text: 'oat milk', qty: 2 }]]);
  assert.deepEqual(data.room_reminders.map((m) => [m.room_id, m.at, m.title, m.body]), [[room.id, at, 'Market', 'Bring bags']]);
  assert.deepEqual(data.room_notices.map((n) => [n.room_id, n.from, n.title, n.body]), [[room.id, hostId, 'Bread', 'got it']]);
  const hosts = (await host.call('GET', '/v1/me/export')).body;
  assert.deepEqual(hosts.rooms.map((r) => [r.id, r.owner, r.my_status]), [[room.id, true, 'member']]);
  assert.deepEqual(hosts.written_in_rooms.map((i) => i.key), ['bread']);

  assert.equal((await yui.call('POST', '/v1/me/delete', { confirm: 'DELETE' })).status, 200);
  const after = await connect(host, srv.url, room.id);
  assert.deepEqual(after.hello.items['oat-milk'].value, { text: 'oat milk', qty: 2 }, "the item stays the room's");
  assert.equal(after.hello.items['oat-milk'].by, 'Someone');
  assert.ok(!JSON.stringify(after.hello).includes(yuiId));
  assert.deepEqual((await after.request({ op: 'reminders' })).result, []);
  h.ws.close();
  after.ws.close();
});
