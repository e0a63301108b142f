// Members of one room writing at once through a bad network: the service runs in a network
// namespace of the test's own, behind a link that drops packets at random both ways (nftables)
// and sends slowly (tc tbf), and the members (the page's RoomConn, run in Node) reach it
// through a proxy that adds delay with jitter, stalls and connection resets. Once the network
// heals, every acknowledged write must be with every member, each key's versions having only
// ever gone forward, and a reconnect's hello must agree with the service's own snapshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeNetns } from '../lib/netns.mjs';
import { flakyProxy } from '../lib/flaky_proxy.mjs';
import { startServer } from '../lib/server.mjs';
import { pageMember, watchedConn } from '../lib/page_in_node.mjs';
import { makeRoomOwner, bringIn, connect } from '../lib/rooms.mjs';
import { waitUntil } from '../lib/wait.mjs';

const PORT = 8790;
const CHAOS_MS = Number(process.env.QB_NET_CHAOS_S || 12) * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pick = (n) => Math.floor(Math.random() * n);

let ns, srv, proxy;
before(async () => {
  ns = makeNetns();
  srv = await startServer({ wrap: ns.exec, args: ['--listen', `${ns.nsAddr}:${PORT}`] });
  proxy = await flakyProxy(ns.nsAddr, PORT);
});
after(async () => {
  await proxy?.close();
  await srv?.stop();
  ns?.remove();
});

/** Each key's version and value, as a hello's items or a RoomConn's `items` hold them. */
const state = (items) => Object.fromEntries(Object.entries(items).map(([k, it]) => [k, { v: it.v, value: it.value }]));

test('members writing through loss, a slow link, jitter, stalls and resets: once it heals, every acknowledged write is with everyone', async (t) => {
  const names = ['Olga', 'Ann', 'Ben', 'Cy'];
  const members = [];
  for (const name of names) members.push(await pageMember(proxy.url));
  const owner = members[0].client;
  const { room } = await makeRoomOwner(srv, () => owner, names[0]);
  for (let i = 1; i < members.length; i++) await bringIn(owner, room.id, members[i].client, names[i]);
  // The owner on a second device of the same person, too.
  const conns = [...members, members[0]].map((m) => watchedConn(m, room.id));
  await waitUntil(() => conns.every((c) => c.conn.status === 'live' && c.hellos === 1), 'every member live');

  const injected = [];
  const inject = (what, fn) => { injected.push(`${what} at ${Date.now() - start} ms`); fn(); };
  const start = Date.now();
  inject('loss 5%', () => ns.setLoss(5));
  inject('slow link 256kbit', () => ns.setSlowLink('256kbit'));
  inject('delay 20 ms, jitter 150 ms', () => proxy.set({ delay: 20, jitter: 150 }));

  const acked = [], sends = [], refusals = [];
  let writing = true;
  const writers = conns.map(async ({ conn }, i) => {
    for (let n = 0; writing; n++) {
      const key = `k${pick(6)}`, value = { by: i, n };
      sends.push(conn.send({ op: 'set', key, value }).then(
        (r) => acked.push({ ...r, value }),
        (e) => refusals.push(e.message)));
      await sleep(100 + pick(150));
    }
  });
  while (Date.now() - start < CHAOS_MS) {
    await sleep(400 + pick(1200));
    const r = Math.random();
    if (r < 0.3) { const ms = 300 + pick(2500); inject(`stall ${ms} ms`, () => proxy.stall(ms)); }
    else if (r < 0.6) inject('reset half the connections', () => proxy.reset(0.5));
    else { const pct = pick(20); inject(`loss ${pct}%`, () => ns.setLoss(pct)); }
  }
  writing = false;
  await Promise.all(writers);
  inject('healed', () => { ns.heal(); proxy.set({}); });
  await Promise.allSettled(sends);
  const story = `injected: ${injected.join(', ')}`;
  t.diagnostic(`${sends.length} writes, ${acked.length} acknowledged, ${refusals.length} not (${[...new Set(refusals)].join('; ')}); ${story}`);
  assert.ok(conns.some((c) => c.hellos > 1), `the network never broke a connection; ${story}`);

  // The service's own view, on a connection of its own past the proxy.
  const truth = state((await connect(owner, srv.url, room.id)).hello.items);
  for (const a of acked) {
    const now = truth[a.key];
    assert.ok(now && now.v >= a.v, `acknowledged ${a.key} v${a.v} is not in the room (${JSON.stringify(now)}); ${story}`);
    if (now.v === a.v) assert.deepEqual(now.value, a.value, `${a.key} v${a.v} holds another value; ${story}`);
  }
  await waitUntil(() => conns.every((c) => c.conn.status === 'live'), 'every member live again', { timeout: 30000 });
  for (const [i, c] of conns.entries()) {
    assert.deepEqual(state(c.conn.items), truth, `member ${i} differs from the room; ${story}`);
    assert.deepEqual(c.out, [], `member ${i} saw versions go backwards; ${story}`);
  }

  // A reconnect with nothing in flight: its hello is the service's snapshot.
  const hellos = conns.map((c) => c.hellos);
  proxy.reset(1);
  await waitUntil(() => conns.every((c, i) => c.conn.status === 'live' && c.hellos > hellos[i]), 'every member back with a fresh hello', { timeout: 30000 });
  for (const [i, c] of conns.entries()) assert.deepEqual(state(c.conn.items), truth, `member ${i}'s hello after a reset`);
  for (const c of conns) c.conn.close();
});
