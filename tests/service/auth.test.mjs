// Signed requests through HTTP: both key types accepted, each refusal with its code, nonces
// remembered across a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient, makeIdentity, signHeaders, bodyBytes } from '../lib/client.mjs';

let srv, first;
before(async () => { first = srv = await startServer({ web: false }); });
after(async () => { await srv?.stop(); await first?.stop(); });

/** Sends a request with the given signature headers, whatever was signed. */
async function send(method, target, body, headers) {
  const { bytes, type } = bodyBytes(body);
  const res = await fetch(srv.url + target, {
    method, headers: { 'content-type': type, origin: 'quillbin-app://localhost', ...headers },
    body: method === 'GET' ? undefined : bytes,
  });
  return { status: res.status, body: await res.json().catch(() => ({})), headers: res.headers };
}

test('Ed25519 and P-256 devices are accepted; a new key is a new person with one device', async () => {
  for (const alg of ['ed25519', 'p256']) {
    const c = await makeClient(srv.url, { alg });
    assert.match(c.key, alg === 'ed25519' ? /^ed25519:[A-Za-z0-9_-]{43}$/ : /^p256:[A-Za-z0-9_-]{87}$/);
    const first = await c.call('GET', '/v1/me');
    assert.equal(first.status, 200, JSON.stringify(first.body));
    assert.equal(first.body.device, c.key);
    assert.equal(first.body.devices.length, 1);
    assert.equal(first.body.devices[0].key, c.key);
    // Signed paths carry their query and percent-encoding exactly as the request line does.
    const encoded = await c.call('GET', '/v1/cartridges/c_nothere/meta?x=%20y&z=a:b');
    assert.equal(encoded.status, 404, JSON.stringify(encoded.body));
    assert.equal(encoded.body.error, 'not_found');
    const again = await c.call('POST', '/v1/cartridges', { name: 'Notes' });
    assert.equal(again.status, 201);
    assert.equal((await c.call('GET', '/v1/me')).body.person.id, first.body.person.id);
  }
});

test('each refusal has its own code, a readable message and CORS headers', async () => {
  const id = await makeIdentity('ed25519');
  const p256 = await makeIdentity('p256');
  const otherEd = await makeIdentity('ed25519');
  const now = Math.floor(Date.now() / 1000);
  const sign = (method, target, body, opts) => signHeaders(id, method, target, bodyBytes(body).bytes, opts);

  const cases = [
    ['no signature at all', () => send('GET', '/v1/me', null, {}), 'unsigned'],
    ['unknown key type', async () => send('GET', '/v1/me', null, { ...(await sign('GET', '/v1/me')), 'x-qb-key': 'rsa:' + id.key.slice(8) }), 'unknown_key_type'],
    ['malformed key', async () => send('GET', '/v1/me', null, { ...(await sign('GET', '/v1/me')), 'x-qb-key': id.key.slice(0, -2) }), 'bad_key'],
    ['tampered path', async () => send('GET', '/v1/blocks', null, await sign('GET', '/v1/rooms')), 'bad_signature'],
    ['tampered query', async () => send('GET', '/v1/rooms?a=2', null, await sign('GET', '/v1/rooms?a=1')), 'bad_signature'],
    ['tampered body', async () => send('POST', '/v1/me', { display_name: 'Mallory' }, await sign('POST', '/v1/me', { display_name: 'Alice' })), 'bad_signature'],
    ['tampered method', async () => send('DELETE', '/v1/blocks/p_x', null, await sign('GET', '/v1/blocks/p_x')), 'bad_signature'],
    ['someone else\'s signature', async () => send('GET', '/v1/me', null, { ...(await sign('GET', '/v1/me')), 'x-qb-key': p256.key }), 'bad_signature'],
    ['signed by another key of the same algorithm', async () => send('GET', '/v1/me', null, { ...(await sign('GET', '/v1/me')), 'x-qb-key': otherEd.key }), 'bad_signature'],
    ['clock 10 minutes behind', async () => send('GET', '/v1/me', null, await sign('GET', '/v1/me', null, { time: now - 600 })), 'clock_skew'],
    ['clock 6 minutes ahead', async () => send('GET', '/v1/me', null, await sign('GET', '/v1/me', null, { time: now + 360 })), 'clock_skew'],
    ['malformed nonce', async () => send('GET', '/v1/me', null, await sign('GET', '/v1/me', null, { nonce: 'tiny' })), 'bad_nonce'],
  ];
  for (const [what, make, code] of cases) {
    const r = await make();
    assert.equal(r.status, 401, what);
    assert.equal(r.body.error, code, `${what}: ${JSON.stringify(r.body)}`);
    assert.ok(r.body.message.length > 10, what);
    assert.equal(r.headers.get('access-control-allow-origin'), 'quillbin-app://localhost', what);
  }
  // A refused clock tells the service's time so a client can see its own is off.
  const skew = await send('GET', '/v1/me', null, await sign('GET', '/v1/me', null, { time: now - 600 }));
  assert.ok(Math.abs(Date.parse(skew.body.server_time) - Date.now()) < 60_000, skew.body.server_time);
  assert.match(skew.body.message, /behind/);
  // None of those made a person: the key is still unknown until it signs correctly.
  const ok = await send('GET', '/v1/me', null, await sign('GET', '/v1/me'));
  assert.equal(ok.status, 200);
});

test('a nonce works once, also after the service restarts', async () => {
  const data = srv.data;
  const id = await makeIdentity('p256');
  const headers = await signHeaders(id, 'POST', '/v1/me', bodyBytes({ display_name: 'Once' }).bytes);
  assert.equal((await send('POST', '/v1/me', { display_name: 'Once' }, headers)).status, 200);
  const replay = await send('POST', '/v1/me', { display_name: 'Once' }, headers);
  assert.equal(replay.status, 401);
  assert.equal(replay.body.error, 'nonce_reused');

  await srv.kill();
  srv = await startServer({ web: false, data });
  const afterRestart = await send('POST', '/v1/me', { display_name: 'Once' }, headers);
  assert.equal(afterRestart.status, 401);
  assert.equal(afterRestart.body.error, 'nonce_reused');
});
