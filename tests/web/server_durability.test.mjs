// Every write the service acknowledged survives a kill -9 of the process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeZip } from '../lib/packages.mjs';
import { tempDir } from '../lib/tmp.mjs';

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
