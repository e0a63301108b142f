// Hostile input against the real service: each answer is a clear 4xx {error, message} in valid
// JSON, and the service keeps answering afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { SERVER_BIN } from '../lib/paths.mjs';
import { cartridgeFiles, zipOf } from '../lib/packages.mjs';

let srv, ana;
before(async () => {
  srv = await startServer({ web: false });
  ana = await makeClient(srv.url);
});
after(() => srv?.stop());

const nested = (depth, open = '[', close = ']') => open.repeat(depth) + close.repeat(depth);
const deepObject = (depth) => '{"a":'.repeat(depth) + '1' + '}'.repeat(depth);

async function assertAlive() {
  const health = await fetch(srv.url + '/healthz');
  assert.equal(health.status, 200, 'the service stopped answering');
}

test('JSON nested past the limit is refused with 400 wherever a body is read', async () => {
  // The body's own levels: {changes: [ {value: …} ]} is three before the value's first.
  const storeBody = (value) => `{"changes":[{"key":"k","value":${value}}]}`;
  const cases = [
    ['POST', '/v1/store/builtin%3Anotes', storeBody(nested(60000)), 400],
    ['POST', '/v1/store/builtin%3Anotes', storeBody(deepObject(60000)), 400],
    ['POST', '/v1/store/builtin%3Anotes', storeBody(nested(62)), 400], // 65 levels in all
    ['POST', '/v1/store/builtin%3Anotes', storeBody(nested(61)), 200], // exactly 64
    ['POST', '/v1/me', `{"display_name":${nested(30000)}}`, 400],
    ['POST', '/v1/cartridges', `{"name":${deepObject(10000)}}`, 400],
    ['POST', '/v1/links/claim', `{"code":${nested(7000, '{"a":[', ']}')}}`, 400],
    // Brackets inside strings are text, not nesting.
    ['POST', '/v1/store/builtin%3Anotes', storeBody(JSON.stringify('['.repeat(5000) + '\\"{')), 200],
  ];
  for (const [method, route, body, status] of cases) {
    const r = await ana.call(method, route, body);
    assert.equal(r.status, status, `${route} ${body.slice(0, 60)}: ${r.text}`);
    if (status === 400) assert.equal(r.body.error, 'bad_json');
    await assertAlive();
  }
  // What was stored comes back intact.
  const back = await ana.call('GET', '/v1/store/builtin%3Anotes?since=0');
  assert.equal(JSON.stringify(back.body.items.at(-1).value), JSON.stringify('['.repeat(5000) + '\\"{'));
});

// A zip entry's name is replaced by raw bytes after zipping (names aren't covered by the CRC).
function zipWithRawName(bytes) {
  const placeholder = 'Q'.repeat(bytes.length) + '.js';
  const zip = zipOf({ ...cartridgeFiles(), [placeholder]: new TextEncoder().encode('1') });
  const needle = Buffer.from(placeholder);
  const out = Buffer.from(zip);
  for (let at = out.indexOf(needle); at >= 0; at = out.indexOf(needle, at + 1)) {
    Buffer.from(bytes).copy(out, at);
  }
  return new Uint8Array(out);
}

test('text that isn\'t strict UTF-8 is refused with 400 and never echoed', async () => {
  const cart = (await ana.call('POST', '/v1/cartridges', { name: 'Names' })).body;
  const names = [
    [0xff, 0x61], // not UTF-8 at all
    [0xc0, 0xaf], // an overlong "/"
    [0xe0, 0x80, 0xaf], // another overlong form
    [0xed, 0xa0, 0x80], // an encoded surrogate
    [0xf4, 0x90, 0x80, 0x80], // past U+10FFFF
  ];
  for (const name of names) {
    const r = await ana.call('POST', `/v1/cartridges/${cart.id}/versions`, zipWithRawName(name));
    assert.equal(r.status, 400, `${name}: ${r.text}`);
    assert.equal(r.body.error, 'unsafe_name'); // the answer parsed: it is valid JSON
  }
  const bodies = [
    Buffer.from([...Buffer.from('{"display_name":"a'), 0xc3, 0x28, ...Buffer.from('"}')]),
    Buffer.from([...Buffer.from('{"display_name":"'), 0xed, 0xb0, 0x80, ...Buffer.from('"}')]),
    Buffer.from('{"display_name":"\\ud800"}'), // a lone surrogate, escaped
  ];
  for (const body of bodies) {
    const r = await ana.call('POST', '/v1/me', new Uint8Array(body), 'application/json');
    assert.equal(r.status, 400, r.text);
    assert.equal(r.body.error, 'bad_json');
  }
  // A well-formed name outside the first plane is fine.
  const ok = await ana.call('POST', '/v1/me', { display_name: 'Ana 🐙' });
  assert.equal(ok.status, 200, ok.text);
  await assertAlive();
});

test('cartridge files are asked for again on each use, so a take-down shows at once', async () => {
  const cart = (await ana.call('POST', '/v1/cartridges', { name: 'Cached' })).body;
  assert.equal((await ana.call('POST', `/v1/cartridges/${cart.id}/versions`, zipOf(cartridgeFiles()))).status, 201);
  const opened = (await ana.call('POST', `/v1/cartridges/${cart.id}/open`)).body;
  const first = await fetch(srv.url + opened.path);
  assert.equal(first.status, 200);
  assert.equal(first.headers.get('cache-control'), 'private, no-cache');
  const etag = first.headers.get('etag');
  assert.ok(etag);
  const again = await fetch(srv.url + opened.path, { headers: { 'if-none-match': etag } });
  assert.equal(again.status, 304);

  execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(srv.data, 'quillbin.sqlite3'),
    `UPDATE cartridges SET taken_down_at = ${Date.now()} WHERE id = '${cart.id}'`]);
  const gone = await fetch(srv.url + opened.path, { headers: { 'if-none-match': etag } });
  assert.equal(gone.status, 410);
  assert.equal(gone.headers.get('cache-control'), 'no-store');
  const forged = await fetch(srv.url + opened.path.replace(/\/f\/./, '/f/x'));
  assert.equal(forged.status, 403);
  assert.equal(forged.headers.get('cache-control'), 'no-store');
});

test('a take-down of the original reaches a copy of a copy whose middle copy was deleted', async () => {
  const [bo, cy] = [await makeClient(srv.url), await makeClient(srv.url)];
  const original = (await ana.call('POST', '/v1/cartridges', { name: 'Prize draw' })).body;
  assert.equal((await ana.call('POST', `/v1/cartridges/${original.id}/versions`, zipOf(cartridgeFiles('prize')))).status, 201);
  const middle = (await bo.call('POST', `/v1/cartridges/${original.id}/copy`)).body;
  const leaf = (await cy.call('POST', `/v1/cartridges/${middle.id}/copy`)).body;
  assert.equal((await bo.call('DELETE', `/v1/cartridges/${middle.id}`)).status, 200);

  const admin = (...args) => execFileSync(SERVER_BIN, ['admin', '--data', srv.data, ...args], { encoding: 'utf8' });
  assert.match(admin('take-down', original.id, '--reason', 'A fake prize draw.'), /taken down/);
  const opened = await cy.call('POST', `/v1/cartridges/${leaf.id}/open`);
  assert.deepEqual([opened.status, opened.body.error], [410, 'taken_down']);
  assert.equal((await cy.call('POST', `/v1/cartridges/${leaf.id}/copy`)).status, 410, 'nor copied again');
});

