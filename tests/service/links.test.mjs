// Linking devices through HTTP: codes and secrets work once, both sides see the same words,
// approve and deny, agents and what they may not do, removing a device, and a device that
// used Quillbin alone keeping what it had.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeZip } from '../lib/packages.mjs';

const CODE_ALPHABET = '34679ACDEFGHJKMNPQRTUVWXY';
let srv;
before(async () => { srv = await startServer({ web: false }); });
after(() => srv?.stop());

const newDevice = (alg = 'ed25519') => makeClient(srv.url, { alg });
async function makeLink(owner) {
  const r = await owner.call('POST', '/v1/links');
  assert.equal(r.status, 201, JSON.stringify(r.body));
  return r.body;
}
async function claim(device, body) {
  return device.call('POST', '/v1/links/claim', { device_name: 'Linux PC', ...body });
}
async function linkDevice(owner, device, extra = {}) {
  const link = await makeLink(owner);
  const c = await claim(device, { code: link.code, ...extra });
  assert.equal(c.status, 200, JSON.stringify(c.body));
  const ok = await owner.call('POST', `/v1/links/${c.body.id}/approve`);
  assert.equal(ok.status, 200, JSON.stringify(ok.body));
  return c.body;
}
const me = async (c) => (await c.call('GET', '/v1/me')).body;

test('a typed code links a device after approval; both see the same words; it works once', async () => {
  const owner = await newDevice();
  const fresh = await newDevice('p256');
  const link = await makeLink(owner);
  assert.match(link.id, /^l_[a-z0-9]+$/);
  assert.match(link.secret, /^[A-Za-z0-9_-]{16,}$/);
  assert.match(link.code, new RegExp(`^[${CODE_ALPHABET}]{4}-[${CODE_ALPHABET}]{4}$`));
  const ttl = Date.parse(link.expires_at) - Date.now();
  assert.ok(ttl > 4.5 * 60_000 && ttl <= 5 * 60_000, `${ttl}`);

  // Typed as people type: small letters, spaces around, no dash.
  const typed = `  ${link.code.replace('-', '').toLowerCase()} `;
  const claimed = await claim(fresh, { code: typed });
  assert.equal(claimed.status, 200, JSON.stringify(claimed.body));
  assert.equal(claimed.body.id, link.id);
  assert.match(claimed.body.words, /^[a-z]+ [a-z]+ [a-z]+ [a-z]+$/);
  assert.equal((await fresh.call('GET', `/v1/links/${link.id}/status`)).body.status, 'pending');

  const pending = (await owner.call('GET', '/v1/links/pending')).body.pending;
  assert.equal(pending.length, 1);
  assert.equal(pending[0].id, link.id);
  assert.equal(pending[0].name, 'Linux PC');
  assert.equal(pending[0].role, 'device');
  assert.equal(pending[0].words, claimed.body.words);

  // The code and the secret are spent once claimed.
  const late = await newDevice();
  for (const body of [{ code: link.code }, { secret: link.secret }]) {
    const r = await claim(late, body);
    assert.equal(r.status, 404, JSON.stringify(body));
    assert.equal(r.body.error, 'link_not_found');
  }
  // Someone else can't decide on it, or see it.
  assert.equal((await late.call('POST', `/v1/links/${link.id}/approve`)).status, 404);
  assert.equal((await late.call('GET', `/v1/links/${link.id}/status`)).status, 404);

  assert.equal((await owner.call('POST', `/v1/links/${link.id}/approve`)).status, 200);
  assert.equal((await fresh.call('GET', `/v1/links/${link.id}/status`)).body.status, 'approved');
  const again = await owner.call('POST', `/v1/links/${link.id}/deny`);
  assert.equal(again.status, 409);
  assert.equal(again.body.error, 'link_not_pending');

  const mine = await me(owner), theirs = await me(fresh);
  assert.equal(theirs.person.id, mine.person.id);
  assert.deepEqual(mine.devices.map((d) => d.key).sort(), [owner.key, fresh.key].sort());
  assert.deepEqual((await me(fresh)).devices.map((d) => d.key).sort(), [owner.key, fresh.key].sort());
  assert.equal(mine.devices.find((d) => d.key === fresh.key).name, 'Linux PC');
  assert.deepEqual((await owner.call('GET', '/v1/links/pending')).body.pending, []);

  // Linked devices can't claim their own person's code.
  const own = await makeLink(owner);
  const self = await claim(fresh, { code: own.code });
  assert.equal(self.status, 409);
  assert.equal(self.body.error, 'already_linked');
});

test('the QR secret links too; a denial leaves the device on its own', async () => {
  const owner = await newDevice();
  const other = await newDevice();
  const link = await makeLink(owner);
  const c = await claim(other, { secret: link.secret });
  assert.equal(c.status, 200);
  assert.equal((await owner.call('POST', `/v1/links/${c.body.id}/deny`)).status, 200);
  assert.equal((await other.call('GET', `/v1/links/${c.body.id}/status`)).body.status, 'denied');
  assert.notEqual((await me(other)).person.id, (await me(owner)).person.id);
  assert.equal((await me(owner)).devices.length, 1);
});

test('an agent links with the narrower role and is refused what it may not do', async () => {
  const owner = await newDevice();
  const agent = await newDevice();
  const link = await makeLink(owner);
  const c = await claim(agent, { code: link.code, role: 'agent', device_name: 'Claude Code' });
  assert.equal((await owner.call('GET', '/v1/links/pending')).body.pending[0].role, 'agent');
  await owner.call('POST', `/v1/links/${c.body.id}/approve`);
  const seen = await me(agent);
  assert.equal(seen.role, 'agent');
  assert.equal(seen.devices.find((d) => d.key === agent.key).role, 'agent');

  const refused = [
    ['GET', '/v1/rooms'],
    ['GET', '/v1/store/builtin%3Anotes?since=0'],
    ['POST', '/v1/store/builtin%3Anotes', { changes: [{ key: 'a', value: 1 }] }],
    ['POST', '/v1/links'],
    ['GET', '/v1/links/pending'],
    ['POST', `/v1/links/${c.body.id}/approve`],
    ['DELETE', `/v1/devices/${encodeURIComponent(owner.key)}`],
    ['POST', '/v1/me', { display_name: 'Renamed by the agent' }],
    ['GET', '/v1/blocks'],
    ['POST', '/v1/blocks', { person_id: 'p_someone' }],
    ['DELETE', '/v1/blocks/p_someone'],
    ['GET', '/v1/me/export'],
    ['POST', '/v1/me/delete'],
  ];
  for (const [method, path, body] of refused) {
    const r = await agent.call(method, path, body);
    assert.equal(r.status, 403, `${method} ${path}`);
    assert.equal(r.body.error, 'agent_not_allowed', `${method} ${path}`);
  }
  // It may make cartridges, and they are the person's.
  const made = await agent.call('POST', '/v1/cartridges', { name: 'Made by the agent' });
  assert.equal(made.status, 201);
  assert.ok((await owner.call('GET', '/v1/cartridges')).body.cartridges.some((x) => x.id === made.body.id));
  // The owner still may do all of it, and the agent's link status is readable to the agent.
  assert.equal((await agent.call('GET', `/v1/links/${c.body.id}/status`)).body.status, 'approved');
  assert.equal((await owner.call('GET', '/v1/rooms')).status, 200);
});

test('a removed device stops working at once', async () => {
  const owner = await newDevice();
  const phone = await newDevice('p256');
  await linkDevice(owner, phone);
  const stranger = await newDevice();

  assert.equal((await owner.call('DELETE', `/v1/devices/${encodeURIComponent(owner.key)}`)).body.error, 'cant_remove_this_device');
  assert.equal((await stranger.call('DELETE', `/v1/devices/${encodeURIComponent(phone.key)}`)).status, 404);
  assert.equal((await phone.call('GET', '/v1/me')).status, 200);

  const removed = await owner.call('DELETE', `/v1/devices/${encodeURIComponent(phone.key)}`);
  assert.equal(removed.status, 200, JSON.stringify(removed.body));
  const refused = await phone.call('GET', '/v1/me');
  assert.equal(refused.status, 403);
  assert.equal(refused.body.error, 'device_removed');
  assert.equal((await phone.call('GET', '/v1/cartridges')).status, 403);
  assert.deepEqual((await me(owner)).devices.map((d) => d.key), [owner.key]);
  assert.equal((await owner.call('DELETE', `/v1/devices/${encodeURIComponent(phone.key)}`)).status, 404);
});

test('a device that used Quillbin alone brings its cartridges and synced keys along', async () => {
  const owner = await newDevice();
  const laptop = await newDevice();
  await owner.call('POST', '/v1/store/builtin%3Anotes', { changes: [{ key: 'shared', value: 'owner says' }, { key: 'only-owner', value: 1 }] });
  await laptop.call('POST', '/v1/store/builtin%3Anotes', { changes: [{ key: 'shared', value: 'laptop says' }, { key: 'only-laptop', value: { n: 2 } }] });
  const laptopCart = (await laptop.call('POST', '/v1/cartridges', { name: 'Mine' })).body;
  await laptop.call('POST', `/v1/cartridges/${laptopCart.id}/versions`, cartridgeZip('laptop'));
  const ownerCursor = (await owner.call('GET', '/v1/store/builtin%3Anotes?since=0')).body.cursor;
  // The laptop synced before: its cursor covers its own old data only.
  const oldCursor = (await laptop.call('GET', '/v1/store/builtin%3Anotes?since=0')).body.cursor;

  await linkDevice(owner, laptop);

  const asFirst = (await laptop.call('GET', `/v1/store/builtin%3Anotes?since=${oldCursor}`)).body;
  const got = Object.fromEntries(asFirst.items.map((i) => [i.key, i.value]));
  assert.deepEqual(got, { shared: 'owner says', 'only-owner': 1, 'only-laptop': { n: 2 } });
  assert.equal(asFirst.more, false);
  // The owner's devices get what arrived, from their own cursor; the person's keys are numbered
  // anew past the joining device's floor, so they come again, with the owner's values standing.
  const news = (await owner.call('GET', `/v1/store/builtin%3Anotes?since=${ownerCursor}`)).body.items;
  assert.deepEqual(Object.fromEntries(news.map((i) => [i.key, i.value])), { shared: 'owner says', 'only-owner': 1, 'only-laptop': { n: 2 } });
  // The laptop's cloud cartridge is on the person's shelf now, files and all.
  const shelf = (await owner.call('GET', '/v1/cartridges')).body.cartridges;
  assert.ok(shelf.some((x) => x.id === laptopCart.id && x.version === 1));
  const opened = await owner.call('POST', `/v1/cartridges/${laptopCart.id}/open`);
  assert.match(await (await fetch(srv.url + opened.body.path)).text(), /laptop/);
});

test('wrong codes are rate-limited per device and per address', async () => {
  const own = await startServer({ web: false });
  try {
    const owner = await makeClient(own.url);
    const link = (await owner.call('POST', '/v1/links')).body;
    const guesser = await makeClient(own.url);
    for (let i = 0; i < 10; i++) {
      const r = await guesser.call('POST', '/v1/links/claim', { code: 'AAAA-AAAA', device_name: 'x' });
      assert.equal(r.status, 404);
    }
    const limited = await guesser.call('POST', '/v1/links/claim', { code: link.code, device_name: 'x' });
    assert.equal(limited.status, 429);
    assert.equal(limited.body.error, 'too_many_attempts');
    assert.ok(limited.body.retry_after > 0);
    assert.ok(Number(limited.headers.get('retry-after')) > 0);
    // New keys from the same address don't get around it for long...
    for (let i = 0; i < 20; i++) {
      const k = await makeClient(own.url);
      await k.call('POST', '/v1/links/claim', { code: 'AAAA-AAAA' });
    }
    const fresh = await makeClient(own.url);
    assert.equal((await fresh.call('POST', '/v1/links/claim', { code: 'AAAA-AAAB' })).status, 429);
    // ...but someone else's wrong codes never block a right one.
    assert.equal((await fresh.call('POST', '/v1/links/claim', { code: link.code })).status, 200);
  } finally { await own.stop(); }
});
