// Large answers are sent while they are read from storage, a piece at a time: a big cartridge
// file arrives whole, clients that ask for it and don't read hold a piece each rather than the
// file, and a client that goes away mid-way gives its room back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeFiles, zipOf } from '../lib/packages.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { assertStalledReadersHold, stalledGet, status } from '../lib/stalled_readers.mjs';

const MB = 1 << 20;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/**
 * The service with a cartridge holding `big.bin` of `size` random bytes; its signed path. The
 * upload of tens of megabytes may take longer than the default 30 s a request has to arrive on
 * a loaded machine, and what is tested here is what comes back, so the request may take longer.
 * The service stops when the test `t` ends, also when the upload failed.
 */
async function serviceWithBigFile(t, size, args = []) {
  const srv = await startServer({
    web: false,
    args: ['--max-package-bytes', String(size + MB), '--package-max-unpacked-bytes', String(size + MB),
      '--max-connections-per-address', '500', '--request-timeout', '300', ...args],
  });
  t.after(() => srv.stop());
  const ana = await makeClient(srv.url);
  const cart = (await ana.call('POST', '/v1/cartridges', { name: 'Big' })).body;
  const big = randomBytes(size);
  const uploaded = await ana.call('POST', `/v1/cartridges/${cart.id}/versions`, zipOf({ ...cartridgeFiles(), 'big.bin': big }));
  assert.equal(uploaded.status, 201, JSON.stringify(uploaded.body));
  const opened = (await ana.call('POST', `/v1/cartridges/${cart.id}/open`)).body;
  return { srv, big, path: opened.path.replace(/index\.html$/, 'big.bin') };
}

test('a big file arrives whole with its headers; clients that don\'t read it hold a piece each, not the file', async (t) => {
  const size = 24 * MB + 1234;  // not a whole number of pieces
  // A budget past what twenty whole copies need, so only streaming keeps the memory down.
  const { srv, big, path } = await serviceWithBigFile(t, size, ['--max-buffered-bytes', String(1024 * MB)]);

  const whole = await fetch(srv.url + path);
  assert.equal(whole.status, 200);
  assert.equal(whole.headers.get('content-length'), String(size));
  assert.equal(whole.headers.get('cache-control'), 'private, no-cache');
  assert.equal(whole.headers.get('x-content-type-options'), 'nosniff');
  assert.match(whole.headers.get('content-security-policy'), /^sandbox /);
  const body = Buffer.from(await whole.arrayBuffer());
  assert.equal(body.length, size);
  assert.equal(sha256(body), sha256(big));
  const again = await fetch(srv.url + path, { headers: { 'if-none-match': whole.headers.get('etag') } });
  assert.equal(again.status, 304);

  // Whole in memory, the twenty would take 480 MB.
  await assertStalledReadersHold(t, srv, path, 20, 64 * MB);
});

test('a stream holds its room in the budget until it ends, and a client that leaves mid-way frees it', async (t) => {
  // Each stream holds one piece of a megabyte: twenty fill a budget of twenty megabytes (room
  // enough for the upload). The file is larger than what the sockets buffer, so none ends.
  const { srv, path } = await serviceWithBigFile(t, 16 * MB, ['--max-buffered-bytes', String(20 * MB)]);
  const held = Array.from({ length: 20 }, () => stalledGet(srv.port, path));
  t.after(() => held.forEach((r) => r.socket.destroy()));
  await waitUntil(() => held.every((r) => status(r) === 200), 'twenty streams under way');

  const another = await fetch(srv.url + path);
  assert.equal(another.status, 503);
  assert.equal((await another.json()).error, 'busy');
  assert.equal((await fetch(srv.url + '/healthz')).status, 200, 'small answers always have room');

  // Two leave without reading on: their room comes back, and a whole file goes out again.
  held[0].socket.destroy();
  held[1].socket.destroy();
  let body;
  await waitUntil(async () => {
    const r = await fetch(srv.url + path);
    if (r.status === 200) body = Buffer.from(await r.arrayBuffer());
    else await r.arrayBuffer();
    return r.status === 200;
  }, 'a stream served once two stalled ones left');
  assert.equal(body.length, 16 * MB);
});

test('a big data export arrives whole, in chunks, as the same JSON as ever', async (t) => {
  const srv = await startServer({ web: false });
  t.after(() => srv.stop());
  const zoe = await makeClient(srv.url);
  // 42 values of half a megabyte under two cartridge keys, seven to a sync upload.
  const expected = { 'builtin:notes': {}, 'c:other': {} };
  for (let batch = 0; batch < 6; batch++) {
    const cart = batch % 2 ? 'c:other' : 'builtin:notes';
    const changes = Array.from({ length: 7 }, (_, i) => ({ key: `k${batch}-${i}`, value: { text: randomBytes(380 << 10).toString('base64'), n: batch * 7 + i } }));
    for (const c of changes) expected[cart][c.key] = c.value;
    const r = await zoe.call('POST', `/v1/store/${encodeURIComponent(cart)}`, { changes });
    assert.equal(r.status, 200, JSON.stringify(r.body).slice(0, 300));
  }
  const exported = await zoe.call('GET', '/v1/me/export');
  assert.equal(exported.status, 200);
  assert.equal(exported.headers.get('transfer-encoding'), 'chunked');
  assert.ok(exported.text.length > 42 * 500_000, `${exported.text.length} bytes`);
  // Keys sorted as the service writes every object, so a parse and rewrite changes nothing.
  assert.equal(JSON.stringify(exported.body), exported.text);
  assert.deepEqual(exported.body.store, expected);
  assert.deepEqual(exported.body.devices.map((d) => d.key), [zoe.key]);
  assert.equal((await fetch(srv.url + '/healthz')).status, 200);
});
