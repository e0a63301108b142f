// Every write the service acknowledged survives a kill -9 of the process: over HTTP, and over
// room sockets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeZip } from '../lib/packages.mjs';
import { tempDir } from '../lib/tmp.mjs';
import { makeRoomOwner, bringIn, connect } from '../lib/rooms.mjs';
import { waitUntil } from '../lib/wait.mjs';

test('acknowledged writes are all there after kill -9 and a restart', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  let srv = await startServer({ web: false, data: tmp.dir });
  const clients = await Promise.all([0, 1, 2, 3].map((i) => makeClient(srv.url, { alg: i % 2 ? 'p256' : 'ed25519' })));
  const acked = clients.map(() => ({ carts: [], name: null, trying: null, uploads: [] }));

  // Four devices write as fast as they can; the process dies in the middle of it.
  let stop = false;
  const writers = clients.map(async (c, i) => {
    for (let n = 0; !stop; n++) {
      try {
        const made = await c.call('POST', '/v1/cartridges', { name: `cart ${i}.${n}` });
        if (made.status !== 201) break;
        acked[i].carts.push(made.body.id);
        acked[i].trying = `name ${n}`;
        const named = await c.call('POST', '/v1/me', { display_name: `name ${n}` });
        if (named.status === 200) acked[i].name = `name ${n}`;
        if (n % 5 === 0) {
          const up = await c.call('POST', `/v1/cartridges/${made.body.id}/versions`, cartridgeZip(`m${i}.${n}`));
          if (up.status === 201) acked[i].uploads.push([made.body.id, `m${i}.${n}`]);
        }
      } catch { break; } // the connection died with the process
    }
  });
  // Kill once enough writes were acknowledged, however slow the machine is today.
  const count = () => acked.reduce((s, a) => s + a.carts.length, 0);
  let finished = false;
  Promise.all(writers).then(() => { finished = true; });
  while (count() < 40 && !finished) await new Promise((r) => setTimeout(r, 10));
  await srv.kill();
  stop = true;
  await Promise.all(writers);
  assert.ok(count() >= 40, `only ${count()} writes were acknowledged before the kill`);

  srv = await startServer({ web: false, data: tmp.dir });
  t.after(() => srv.stop());
  for (const [i, c] of clients.entries()) {
    const again = await makeClient(srv.url, { identity: c.identity });
    const shelf = (await again.call('GET', '/v1/cartridges')).body.cartridges.map((x) => x.id);
    for (const id of acked[i].carts) assert.ok(shelf.includes(id), `device ${i} lost ${id}`);
    // The name is the last acknowledged one, or the one in flight when the process died.
    const name = (await again.call('GET', '/v1/me')).body.person.display_name;
    if (acked[i].name) assert.ok([acked[i].name, acked[i].trying].includes(name), `device ${i}: ${name}`);
    for (const [id, marker] of acked[i].uploads) {
      const opened = await again.call('POST', `/v1/cartridges/${id}/open`);
      assert.equal(opened.status, 200, `device ${i}: ${id} lost its upload`);
      assert.match(await (await fetch(srv.url + opened.body.path)).text(), new RegExp(marker));
    }
  }
});

test('room writes acknowledged over sockets are all in the next hello after kill -9 and a restart', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  let srv = await startServer({ web: false, data: tmp.dir, args: ['--room-requests-per-second', '100000'] });
  // Two rooms, three members each, every member writing on its own socket at once.
  const rooms = [];
  for (let r = 0; r < 2; r++) {
    const made = await makeRoomOwner(srv, makeClient, `Owner ${r}`);
    const members = [made.owner];
    for (let i = 0; i < 2; i++) {
      const guest = await makeClient(srv.url);
      await bringIn(made.owner, made.room.id, guest, `Guest ${r}.${i}`);
      members.push(guest);
    }
    rooms.push({ id: made.room.id, members });
  }
  const writers = rooms.flatMap((room) => room.members.map((member, i) => ({ room: room.id, member, tag: `${room.id}:${i}`, acked: [], last: null, trying: null })));
  await Promise.all(writers.map(async (w) => { w.socket = await connect(w.member, srv.url, w.room); }));

  // Each writer adds keys and rewrites one shared key of its own, one request at a time.
  let count = 0;
  const running = writers.map(async (w) => {
    for (let n = 0; ; n++) {
      const key = n % 2 ? `${w.tag}:last` : `${w.tag}:${n}`;
      if (n % 2) w.trying = n;
      let reply;
      try { reply = await w.socket.request({ op: 'set', key, value: n }); } catch { return; }
      if (!reply.ok) throw new Error(`a write was refused: ${reply.error}`);
      if (n % 2) w.last = n; else w.acked.push(key);
      count++;
    }
  });
  await waitUntil(() => count >= 300, '300 acknowledged room writes');
  await srv.kill();
  await Promise.all(running);

  srv = await startServer({ web: false, data: tmp.dir });
  t.after(() => srv.stop());
  for (const room of rooms) {
    const c = await connect(await makeClient(srv.url, { identity: room.members[0].identity }), srv.url, room.id);
    for (const w of writers.filter((x) => x.room === room.id)) {
      for (const key of w.acked) assert.ok(c.hello.items[key], `${key} was acknowledged and then lost`);
      // The rewritten key holds the last acknowledged value, or the one in flight at the kill.
      if (w.last !== null) assert.ok([w.last, w.trying].includes(c.hello.items[`${w.tag}:last`]?.value), `${w.tag}:last is ${JSON.stringify(c.hello.items[`${w.tag}:last`])}, acknowledged ${w.last}`);
    }
    c.ws.close();
  }
});
