// A reconnect storm: the service stopped (SIGTERM, then kill -9) and started again under 1,000
// open room sockets (the page's RoomConn, run in Node) while the rooms' owners keep writing.
// Every socket must come back on its own with a fresh hello, and every write the service
// acknowledged must be in it. The service runs in a network namespace of the test's own,
// so it can come back on the same address and port whatever else runs on this machine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { makeNetns } from '../lib/netns.mjs';
import { startServer } from '../lib/server.mjs';
import { tempDir } from '../lib/tmp.mjs';
import { pageMember, watchedConn } from '../lib/page_in_node.mjs';
import { makeRoomOwner, bringIn, connect } from '../lib/rooms.mjs';
import { waitUntil } from '../lib/wait.mjs';

const PORT = 8790;
// Within the service's stated limit on a room's sockets, 8 a person: the owner holds one fewer,
// leaving one for the test's own look at the room.
const ROOMS = 26, PEOPLE = 5, PERSON_SOCKETS = 8;
const SOCKETS = ROOMS * (PEOPLE * PERSON_SOCKETS - 1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let ns, srv, data, url;
const rooms = [];  // { id, owner (a page member), conns: [watched] }

/** Open files this process may have; each socket is one. */
function openFileLimit() {
  const line = fs.readFileSync('/proc/self/limits', 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  return Number(line.split(/\s+/)[3]);
}

/** How many sockets are in each status with how many hellos, for a failure's message. */
function tally(conns) {
  const out = {};
  for (const c of conns) {
    const k = `${c.conn.status}, ${c.hellos} hellos`;
    out[k] = (out[k] || 0) + 1;
  }
  return out;
}

// Set up for this many: the service's limit of open connections (512 by default) raised, and
// the one of an address too, since all of them come from this one (as from behind a NAT).
const start = () => startServer({
  data: data.dir, wrap: ns.exec,
  args: ['--listen', `${ns.nsAddr}:${PORT}`, ...['--max-connections', '--max-connections-per-address'].flatMap((f) => [f, String(SOCKETS + 100)])],
});

before(async () => {
  assert.ok(openFileLimit() > SOCKETS + 500, `the storm holds ${SOCKETS} sockets, more than this process's open-file limit (${openFileLimit()}) allows: raise it (ulimit -n 4096)`);
  ns = makeNetns();
  data = tempDir('qb-storm-');
  srv = await start();
  url = srv.url;
  rooms.push(...await Promise.all(Array.from({ length: ROOMS }, async (_, r) => {
    const owner = await pageMember(url);
    const { room } = await makeRoomOwner(srv, () => owner.client, `Owner ${r}`);
    const people = [owner];
    for (let g = 1; g < PEOPLE; g++) {
      people.push(await pageMember(url));
      await bringIn(owner.client, room.id, people[g].client, `Guest ${r}.${g}`);
    }
    const conns = people.flatMap((p) => Array.from({ length: PERSON_SOCKETS - (p === owner) }, () => watchedConn(p, room.id)));
    return { id: room.id, owner, conns };
  })));
  const all = rooms.flatMap((r) => r.conns);
  await waitUntil(() => all.every((c) => c.hellos && c.conn.status === 'live'), `${SOCKETS} sockets open`, { timeout: 60000 })
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(tally(all))}`); });
});
after(async () => {
  for (const r of rooms) for (const c of r.conns) c.conn.close();
  await srv?.stop();
  ns?.remove();
  data?.cleanup();
});

const cases = [
  ['SIGTERM', () => srv.stop()],
  ['kill -9', () => srv.kill()],
];

for (const [how, stop] of cases) {
  test(`the service restarted (${how}) under ${SOCKETS} room sockets: every one back with a fresh hello, no acknowledged write missing`, async (t) => {
    const all = rooms.flatMap((r) => r.conns);
    const hellos = all.map((c) => c.hellos);
    // Each owner writes new keys through one of its sockets, before, during and after the restart.
    const acked = [], sends = [];
    let writing = true;
    const writers = rooms.map(async (r, i) => {
      for (let n = 0; writing; n++) {
        const key = `${how}:${n}`, value = { room: i, n };
        sends.push(r.conns[0].conn.send({ op: 'set', key, value }).then((a) => acked.push({ room: r, key: a.key, v: a.v, value }), () => {}));
        await sleep(100);
      }
    });
    await sleep(1000);
    await stop();
    srv = await start();
    await waitUntil(() => all.every((c, i) => c.hellos > hellos[i] && c.conn.status === 'live'), `all ${SOCKETS} sockets back with a fresh hello`, { timeout: 60000 });
    await sleep(500);
    writing = false;
    await Promise.all(writers);
    await Promise.allSettled(sends);
    t.diagnostic(`${sends.length} writes, ${acked.length} acknowledged`);
    assert.ok(acked.length > 0);

    for (const r of rooms) {
      const truth = (await connect(r.owner.client, url, r.id)).hello.items;
      const mine = acked.filter((a) => a.room === r);
      for (const a of mine) assert.deepEqual({ v: truth[a.key]?.v, value: truth[a.key]?.value }, { v: a.v, value: a.value }, `${a.key} in room ${r.id}`);
      // Every socket of the room ends with what the service holds, never having gone back.
      await waitUntil(() => r.conns.every((c) => Object.keys(c.conn.items).length === Object.keys(truth).length), `room ${r.id}'s sockets up to date`);
      for (const c of r.conns) {
        for (const a of mine) assert.deepEqual(c.conn.items[a.key]?.value, a.value, `${a.key} on a socket of room ${r.id}`);
        assert.deepEqual(c.out, []);
      }
    }
  });
}
