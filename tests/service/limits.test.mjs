// Limits that keep one client from taking the service from everyone: large bodies only from a
// sender who could sign them, a memory budget across all connections, each address's share of
// the connections, and the client address taken from a proxy only when it is trusted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import fs from 'node:fs';
import { randomBytes } from 'node:crypto';
import { startServer } from '../lib/server.mjs';
import { makeClient, makeIdentity, signHeaders } from '../lib/client.mjs';
import { cartridgeFiles, zipOf } from '../lib/packages.mjs';
import { waitUntil } from '../lib/wait.mjs';

// A raw connection that sends `head` (and optionally some body) and collects what comes back.
function rawRequest(port, head, body = Buffer.alloc(0)) {
  const socket = net.connect(port, '127.0.0.1');
  const got = { text: '', closed: false, socket };
  socket.on('data', (d) => { got.text += d.toString('latin1'); });
  socket.on('close', () => { got.closed = true; });
  socket.on('error', () => {});
  socket.write(head);
  if (body.length) socket.write(body);
  return got;
}
const status = (got) => Number(/^HTTP\/1\.1 (\d+)/.exec(got.text)?.[1] || 0);

function headOf(method, path, headers) {
  return `${method} ${path} HTTP/1.1\r\nHost: x\r\n` + Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('') + '\r\n';
}

test('a large body is refused on its head alone unless it is signed and in time', async (t) => {
  const srv = await startServer({ web: false });
  t.after(() => srv.stop());
  const id = await makeIdentity();
  const body = Buffer.alloc(4 << 20);
  const signed = await signHeaders(id, 'POST', '/v1/store/builtin%3Anotes', body);
  const cases = [
    ['unsigned', {}, 'unsigned'],
    ['an hour old', { ...signed, 'x-qb-time': String(Math.floor(Date.now() / 1000) - 3600) }, 'clock_skew'],
    ['a malformed signature', { ...signed, 'x-qb-sig': 'x' }, 'bad_signature'],
    ['an unknown key type', { ...signed, 'x-qb-key': 'rsa:AAAA' }, 'unknown_key_type'],
  ];
  for (const [what, headers, code] of cases) {
    // Only the head is sent: the answer must come without the body.
    const got = rawRequest(srv.port, headOf('POST', '/v1/store/builtin%3Anotes', { ...headers, 'content-length': body.length }));
    await waitUntil(() => status(got) > 0, `an answer to a head ${what}`);
    assert.equal(status(got), 401, what);
    await waitUntil(() => got.text.includes(code), `the ${code} refusal`);
    got.socket.destroy();
  }
});

const rss = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
/**
 * Whether the service runs under AddressSanitizer (its runtime is mapped into the process).
 * There the RSS also holds the sanitizer's shadow memory and the freed blocks it keeps back to
 * catch a use after free, so it says nothing about the service's own budget.
 */
const sanitized = (pid) => fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libasan');

test('memory stays within its budget while clients hold large bodies and don\'t read', async (t) => {
  const budget = 64 << 20;
  const srv = await startServer({ web: false, args: ['--max-buffered-bytes', String(budget), '--max-connections-per-address', '500'] });
  t.after(() => srv.stop());
  const ana = await makeClient(srv.url);
  // A cartridge with a large incompressible file, for the clients that never read it.
  const cart = (await ana.call('POST', '/v1/cartridges', { name: 'Big' })).body;
  const files = { ...cartridgeFiles(), 'big.bin': randomBytes(4 << 20) };
  assert.equal((await ana.call('POST', `/v1/cartridges/${cart.id}/versions`, zipOf(files))).status, 201);
  const opened = (await ana.call('POST', `/v1/cartridges/${cart.id}/open`)).body;
  const bigPath = opened.path.replace(/index\.html$/, 'big.bin');
  const before = rss(srv.proc.pid);

  // 50 signed uploads of 8 MB each stop after 6 MB; 20 clients ask for the file and never read.
  const body = randomBytes(8 << 20);
  const holders = [];
  for (let i = 0; i < 50; i++) {
    const headers = await signHeaders(ana.identity, 'POST', '/v1/store/builtin%3Anotes', body);
    holders.push(rawRequest(srv.port, headOf('POST', '/v1/store/builtin%3Anotes', { ...headers, 'content-type': 'application/json', 'content-length': body.length }), body.subarray(0, 6 << 20)));
  }
  const readers = [];
  for (let i = 0; i < 20; i++) {
    const got = rawRequest(srv.port, headOf('GET', bigPath, {}));
    got.socket.pause();
    readers.push(got);
  }
  // Every client has its answer or its body taken in: the busy ones were told so at once.
  await waitUntil(() => holders.filter((h) => status(h) === 503).length >= 40, 'most held uploads refused as busy');
  await waitUntil(async () => (await fetch(srv.url + '/healthz')).status === 200, 'health while held');
  const grown = rss(srv.proc.pid) - before;
  if (sanitized(srv.proc.pid)) {
    t.diagnostic(`the RSS bound is not checked under AddressSanitizer, whose shadow memory and kept-back blocks count in the RSS (it grew by ${(grown / 1048576).toFixed(0)} MB); the refusals above still are`);
  } else {
    assert.ok(grown < budget + (100 << 20), `the service grew by ${(grown / 1048576).toFixed(0)} MB`);
  }
  assert.equal((await fetch(srv.url + '/healthz')).status, 200);
  for (const c of [...holders, ...readers]) c.socket.destroy();
});

const peakRss = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

test('a JSON body builds only what its route allows, and its parsed size counts in the memory budget', async (t) => {
  const budget = 16 << 20;
  const srv = await startServer({ web: false, args: ['--max-buffered-bytes', String(budget), '--max-connections-per-address', '500'] });
  t.after(() => srv.stop());
  const ana = await makeClient(srv.url);
  const members = (n) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`m${i}`, 0]));
  const batch = (values, n) => ({ changes: Array.from({ length: values }, (_, i) => ({ key: `k${i}`, value: members(n) })) });
  const sync = '/v1/store/builtin%3Anotes';
  // The sync route allows 262144 values and member names together, the others 16384.
  const cases = [
    ['a sync batch of small records', sync, batch(10, 1000), 200],
    ['a sync batch past its bound', sync, batch(100, 1400), 413, 'too_many_values'],
    ['a profile of many values', '/v1/me', { display_name: 'Ana', extra: new Array(17000).fill(0) }, 413, 'too_many_values'],
    ['a name holding U+0000', '/v1/me', { display_name: 'A\u0000na' }, 400, 'bad_text'],
    ['a sync key holding U+0000', sync, { changes: [{ key: 'a\u0000b', value: 1 }] }, 400, 'bad_text'],
    // Within its bound, but parsed it would take more than the whole budget: busy, never built.
    ['a sync batch whose parse passes the budget', sync, batch(100, 1200), 503, 'busy'],
  ];
  for (const [what, path, body, code, error] of cases) {
    const r = await ana.call('POST', path, body);
    assert.equal(r.status, code, `${what}: ${r.text.slice(0, 200)}`);
    if (error) assert.equal(r.body.error, error, what);
  }
  // Only the batch within its bounds was stored.
  assert.deepEqual((await ana.call('GET', sync)).body.items.map((i) => i.key), Array.from({ length: 10 }, (_, i) => `k${i}`));

  // Eight signed sync bodies of 7 MB of small members at once, each about 100 MB once parsed:
  // each is refused while it is measured, so the service's peak stays near its budget.
  const before = peakRss(srv.proc.pid);
  const big = Buffer.from(JSON.stringify(batch(100, 7000)));
  const senders = [];
  for (let i = 0; i < 8; i++) {
    const headers = await signHeaders(ana.identity, 'POST', sync, big);
    senders.push(rawRequest(srv.port, headOf('POST', sync, { ...headers, 'content-type': 'application/json', 'content-length': big.length, connection: 'close' }), big));
  }
  await waitUntil(() => senders.every((c) => c.closed), 'an answer to every large body');
  assert.deepEqual([...new Set(senders.map(status))].filter((s) => s !== 413 && s !== 503), [], 'refused as too many values or busy');
  assert.ok(senders.some((c) => status(c) === 413), 'at least one was measured and refused');
  const grown = peakRss(srv.proc.pid) - before;
  if (sanitized(srv.proc.pid)) {
    t.diagnostic(`the RSS bound is not checked under AddressSanitizer (the peak grew by ${(grown / 1048576).toFixed(0)} MB)`);
  } else {
    assert.ok(grown < budget + (100 << 20), `the service's peak grew by ${(grown / 1048576).toFixed(0)} MB`);
  }
  assert.equal((await fetch(srv.url + '/healthz')).status, 200);
});

test('one address holds only its share of the connections; behind a trusted proxy, each client its own, IPv6 by its /64', async (t) => {
  const srv = await startServer({ web: false, args: ['--max-connections-per-address', '4', '--trusted-proxy', '127.0.0.1'] });
  t.after(() => srv.stop());
  const cases = [
    // [what, the address of the i-th held request, the fifth's, another client's]
    ['one IPv4 client', () => '10.0.0.1', '10.0.0.1', '203.0.113.9'],
    ['addresses of one IPv6 /64', (i) => `2001:db8:1:2::${i + 1}`, '2001:db8:1:2:ffff::9', '2001:db8:1:3::1'],
  ];
  for (const [what, heldFrom, fifthFrom, otherFrom] of cases) {
    // Through the proxy, the client holds four requests open (heads sent, bodies pending).
    const holdOne = (i) => rawRequest(srv.port, headOf('POST', '/v1/me', { 'x-forwarded-for': heldFrom(i), 'content-length': 10 }));
    const held = Array.from({ length: 4 }, (_, i) => holdOne(i));
    // Once the service has read those four heads, a fifth request of that client is busy.
    await waitUntil(async () => {
      // A probe read before a held head took that one's place for a moment; it is sent again.
      for (let i = 0; i < held.length; i++) if (held[i].closed) held[i] = holdOne(i);
      const fifth = rawRequest(srv.port, headOf('GET', '/healthz', { 'x-forwarded-for': fifthFrom, connection: 'close' }));
      await waitUntil(() => fifth.closed, 'an answer to the fifth');
      return status(fifth) === 503;
    }, `the fifth request refused as busy (${what})`);
    // Another client of the same proxy is served.
    const other = await fetch(srv.url + '/healthz', { headers: { 'x-forwarded-for': otherFrom } });
    assert.equal(other.status, 200, what);
    for (const h of held) h.socket.destroy();
    await waitUntil(async () => (await fetch(srv.url + '/healthz', { headers: { 'x-forwarded-for': fifthFrom } })).status === 200,
      `the share is free again once its connections close (${what})`);
  }
});

test('a forwarded address is believed only from the trusted proxy', async (t) => {
  const run = async (args, forwardedFrom) => {
    const srv = await startServer({ web: false, args });
    try {
      const owner = await makeClient(srv.url);
      const link = (await owner.call('POST', '/v1/links')).body;
      const claim = async (code, address) => (await makeClient(srv.url)).call('POST', '/v1/links/claim', { code }, undefined, { headers: { 'x-forwarded-for': address } });
      // Thirty wrong codes from one client use up its address's count...
      for (let i = 0; i < 30; i++) assert.equal((await claim('AAAA-AAAA', '10.0.0.1')).status, 404);
      assert.equal((await claim('AAAA-AAAB', '10.0.0.1')).status, 429);
      // ...and another client's wrong code is judged on its own count only if its address is believed.
      return { other: (await claim('AAAA-AAAB', forwardedFrom)).status, right: (await claim(link.code, '10.0.0.1')).status };
    } finally { await srv.stop(); }
  };
  const trusted = await run(['--trusted-proxy', '127.0.0.1'], '10.0.0.2');
  assert.deepEqual(trusted, { other: 404, right: 200 });
  // Without --trusted-proxy the header is anyone's to write, so it changes nothing.
  const untrusted = await run([], '10.0.0.2');
  assert.deepEqual(untrusted, { other: 429, right: 200 });
});

test('each person keeps at most their share of cartridges and bytes, unpacked', async (t) => {
  const srv = await startServer({ web: false, args: ['--person-max-cartridges', '3', '--person-max-bytes', String(6 << 20)] });
  t.after(() => srv.stop());
  const ana = await makeClient(srv.url);
  const bo = await makeClient(srv.url);
  const make = (client, name) => client.call('POST', '/v1/cartridges', { name });
  // Mostly zeros pack small (within the zip-bomb ratio); what counts is what they unpack to:
  // 4 MB, then 4 MB more.
  const sparse = new Uint8Array(4 << 20);
  const noise = randomBytes(sparse.length / 16);
  for (let i = 0; i < noise.length; i++) sparse[i * 16] = noise[i];
  const zeros = (marker) => zipOf({ ...cartridgeFiles(marker), 'sparse.bin': sparse });
  assert.ok(zeros('a').length < 1 << 20, `the package is ${zeros('a').length} bytes`);
  const first = (await make(ana, 'One')).body;
  assert.equal((await ana.call('POST', `/v1/cartridges/${first.id}/versions`, zeros('a'))).status, 201);
  const again = await ana.call('POST', `/v1/cartridges/${first.id}/versions`, zeros('b'));
  assert.equal(again.status, 413);
  assert.equal(again.body.error, 'quota_exceeded');
  assert.match(again.body.message, /full/);
  // Copying another's cartridge counts against the one who copies.
  const bos = (await make(bo, 'Bo')).body;
  assert.equal((await bo.call('POST', `/v1/cartridges/${bos.id}/versions`, zeros('c'))).status, 201);
  assert.equal((await bo.call('POST', `/v1/cartridges/${first.id}/copy`)).status, 201);
  assert.equal((await bo.call('POST', `/v1/cartridges/${first.id}/copy`)).body.error, 'quota_exceeded');
  // The count of cartridges.
  for (const name of ['Two', 'Three']) assert.equal((await make(ana, name)).status, 201);
  const fourth = await make(ana, 'Four');
  assert.equal(fourth.status, 413);
  assert.equal(fourth.body.error, 'quota_exceeded');
  // Removing one makes room again.
  assert.equal((await ana.call('DELETE', `/v1/cartridges/${first.id}`)).status, 200);
  assert.equal((await make(ana, 'Four')).status, 201);
});

test('a client address starts at most its share of new persons an hour; known keys go on', async (t) => {
  const run = async (args) => {
    const srv = await startServer({ web: false, args: ['--new-persons-per-address-hour', '3', ...args] });
    try {
      const me = async (client, address) => client.call('GET', '/v1/me', undefined, undefined, { headers: { 'x-forwarded-for': address } });
      const known = await makeClient(srv.url);
      assert.equal((await me(known, '10.0.0.1')).status, 200);
      for (const address of ['10.0.0.1', '10.0.0.1', '2001:db8::1', '2001:db8::1', '2001:db8::1']) {
        await me(await makeClient(srv.url), address);
      }
      const fresh = async (address) => me(await makeClient(srv.url), address);
      const refused = await fresh('10.0.0.1');
      return {
        refused: refused.status, error: refused.body.error, message: refused.body.message,
        retryAfter: Number(refused.headers.get('retry-after')),
        known: (await me(known, '10.0.0.1')).status,
        sameNetwork: (await fresh('2001:db8::77')).status,
        otherNetwork: (await fresh('2001:db8:0:1::1')).status,
        otherAddress: (await fresh('10.0.0.2')).status,
      };
    } finally { await srv.stop(); }
  };
  const trusted = await run(['--trusted-proxy', '127.0.0.1']);
  assert.equal(trusted.refused, 429);
  assert.equal(trusted.error, 'too_many_new_persons');
  assert.match(trusted.message, /Try again later/);
  assert.ok(trusted.retryAfter > 0 && trusted.retryAfter <= 3600, `Retry-After ${trusted.retryAfter}`);
  assert.deepEqual({ known: trusted.known, sameNetwork: trusted.sameNetwork, otherNetwork: trusted.otherNetwork, otherAddress: trusted.otherAddress },
    { known: 200, sameNetwork: 429, otherNetwork: 200, otherAddress: 200 });
  // Without --trusted-proxy every client is the one address the connection comes from.
  const untrusted = await run([]);
  assert.deepEqual({ refused: untrusted.refused, known: untrusted.known, otherAddress: untrusted.otherAddress },
    { refused: 429, known: 200, otherAddress: 429 });
});

test('a person\'s Studio holds at most its share of changes and draft bytes, and synced data its own share', async (t) => {
  const srv = await startServer({ web: false, args: ['--person-max-drafts', '2', '--person-max-draft-bytes', String(1 << 20), '--person-max-synced-bytes', String(1 << 20)] });
  t.after(() => srv.stop());
  const owner = await makeClient(srv.url);
  const bot = await makeClient(srv.url);
  const link = (await owner.call('POST', '/v1/links')).body;
  const claim = await bot.call('POST', '/v1/links/claim', { code: link.code, role: 'agent', device_name: 'Agent' });
  assert.equal((await owner.call('POST', `/v1/links/${claim.body.id}/approve`)).status, 200);
  const carts = [];
  for (const name of ['A', 'B']) {
    const cart = (await owner.call('POST', '/v1/cartridges', { name })).body;
    assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/versions`, zipOf(cartridgeFiles(name)))).status, 201);
    carts.push(cart.id);
  }
  const ask = (id) => owner.call('POST', `/v1/cartridges/${id}/edits`, { prompt: 'Make it blue', brain: 'agent' });
  const answer = async (files) => {
    const taken = (await bot.call('POST', '/v1/agent/edits/next')).body.edit;
    return { taken, sent: await bot.call('POST', `/v1/cartridges/${taken.cartridge_id}/edits/${taken.id}/draft`, { summary: 'Blue', files }) };
  };

  // A's change becomes a draft waiting to be kept; B's runs: two under way, a third is refused.
  assert.equal((await ask(carts[0])).status, 201);
  assert.equal((await answer([{ path: 'style.css', content: 'body{color:blue}' }])).sent.status, 201);
  assert.equal((await ask(carts[1])).status, 201);
  const third = await ask(carts[0]);
  assert.equal(third.status, 413);
  assert.equal(third.body.error, 'quota_exceeded');
  assert.match(third.body.message, /Keep or undo a draft/);

  // B's answer would take the drafts past 1 MB: refused, and the person is told why in the Studio.
  const big = await answer([{ path: 'big.txt', content: 'x'.repeat(1 << 20) }]);
  assert.equal(big.sent.status, 413);
  assert.equal(big.sent.body.error, 'quota_exceeded');
  const failed = (await owner.call('GET', `/v1/cartridges/${carts[1]}/edits/${big.taken.id}`)).body;
  assert.equal(failed.status, 'failed');
  assert.match(failed.error, /drafts are full/);
  // Undoing A's draft makes room for another change.
  assert.equal((await owner.call('POST', `/v1/cartridges/${carts[0]}/versions/2/discard`)).status, 200);
  assert.equal((await ask(carts[0])).status, 201);

  // Synced data: 600 KB fits, 600 KB more doesn't; removing makes room again.
  const put = (changes) => owner.call('POST', '/v1/store/builtin%3Anotes', { changes });
  const value = 'y'.repeat(600 << 10);
  assert.equal((await put([{ key: 'one', value }])).status, 200);
  const over = await put([{ key: 'two', value }]);
  assert.equal(over.status, 413);
  assert.equal(over.body.error, 'quota_exceeded');
  assert.match(over.body.message, /synced data is full/);
  assert.equal((await put([{ key: 'one', removed: true }])).status, 200);
  assert.equal((await put([{ key: 'two', value }])).status, 200);
});

test('the package limits follow their flags', async (t) => {
  const srv = await startServer({ web: false, args: ['--package-max-files', '6', '--package-max-unpacked-bytes', String(1 << 20), '--package-max-ratio', '10'] });
  t.after(() => srv.stop());
  const owner = await makeClient(srv.url);
  const cart = (await owner.call('POST', '/v1/cartridges', { name: 'Limits' })).body;
  const upload = (extra) => owner.call('POST', `/v1/cartridges/${cart.id}/versions`, zipOf({ ...cartridgeFiles(), ...extra }));
  // The five base files and one more fit. One random byte in 64 packs about 25 to 1: within
  // the default ratio, past the one set here.
  const sparse = new Uint8Array(300 << 10);
  const noise = randomBytes(sparse.length / 64);
  for (let i = 0; i < noise.length; i++) sparse[i * 64] = noise[i];
  const cases = [
    ['one file more than allowed', { 'a.txt': new Uint8Array(1), 'b.txt': new Uint8Array(1) }, 'too_many_files'],
    ['more than 1 MB unpacked', { 'big.bin': randomBytes((1 << 20) + 1) }, 'too_large_unpacked'],
    ['a file packed past the ratio', { 'sparse.bin': sparse }, 'suspicious_compression'],
  ];
  for (const [what, extra, code] of cases) {
    const r = await upload(extra);
    assert.equal(r.status, 400, what);
    assert.equal(r.body.error, code, what);
  }
  assert.equal((await upload({ 'a.txt': randomBytes(500 << 10) })).status, 201);
});
