// The wait-list, reports and signals on the service: what each accepts, what it refuses, and that
// a signal is a count in /metrics with nothing about the sender. Also the page's env.js.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawnSync } from 'node:child_process';
import { SERVER_BIN } from '../lib/paths.mjs';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeZip } from '../lib/packages.mjs';
import { bringIn, makeRoomOwner } from '../lib/rooms.mjs';

let srv, owner, reader, cart;
before(async () => {
  srv = await startServer({ args: ['--public-url', 'https://quillbin.example/'] });
  owner = await makeClient(srv.url);
  reader = await makeClient(srv.url);
  cart = (await owner.call('POST', '/v1/cartridges', { name: 'Water' })).body.id;
  await owner.call('POST', `/v1/cartridges/${cart}/versions`, cartridgeZip());
});
after(() => srv?.stop());

const exported = async (client) => (await client.call('GET', '/v1/me/export')).body;

test('publishing joins the wait-list per target; a repeat updates it; bad bodies are refused', async () => {
  const refused = [
    [{ targets: [] }, 'bad_targets'],
    [{ targets: ['ios', 'beos'] }, 'bad_targets'],
    [{ targets: 'ios' }, 'bad_targets'],
    [{ targets: ['ios'], app_name: 'x'.repeat(61) }, 'bad_app_name'],
    [{ targets: ['ios'], contact: 'a\nb' }, 'bad_contact'],
    [{ targets: ['ios'], contact: 7 }, 'bad_contact'],
    // Neither an e-mail address nor a telephone number.
    ...['not an email at all', 'me@example', 'me@@example.org', 'me @example.org', '@example.org', 'me@.org', '12345', '+1 555 abc 0100']
      .map((contact) => [{ targets: ['ios'], contact }, 'bad_contact']),
  ];
  for (const [body, code] of refused) {
    const r = await owner.call('POST', `/v1/cartridges/${cart}/publish`, body);
    assert.deepEqual([r.status, r.body.error], [400, code], JSON.stringify(body));
    assert.ok(r.body.message, JSON.stringify(body));
  }
  assert.equal((await reader.call('POST', `/v1/cartridges/${cart}/publish`, { targets: ['ios'] })).status, 404, "someone else's cartridge");
  // The person's own agent may change the cartridge, but not publish it with a contact of its choosing.
  const agent = await makeClient(srv.url);
  const link = (await owner.call('POST', '/v1/links')).body;
  const claim = await agent.call('POST', '/v1/links/claim', { code: link.code, role: 'agent', device_name: 'Helper' });
  assert.equal((await owner.call('POST', `/v1/links/${claim.body.id}/approve`)).status, 200);
  const byAgent = await agent.call('POST', `/v1/cartridges/${cart}/publish`, { targets: ['android'], contact: 'agent@example.org' });
  assert.deepEqual([byAgent.status, byAgent.body.error], [403, 'agent_not_allowed']);

  assert.equal((await owner.call('POST', `/v1/cartridges/${cart}/publish`, { targets: ['ios', 'linux'], app_name: 'Water' })).status, 200);
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart}/publish`, { targets: ['ios'], app_name: 'Water Pro', contact: 'me@example.org' })).status, 200);
  assert.deepEqual((await exported(owner)).publish_waitlist.map((w) => [w.target, w.app_name, w.contact ?? null]),
    [['ios', 'Water Pro', 'me@example.org'], ['linux', 'Water', null]]);
  // The shapes of contact a person may leave.
  for (const contact of ['me@example.org', 'a.b+c@mail.example.co.uk', '+49 (30) 1234-5678', '555.010.0199']) {
    assert.equal((await owner.call('POST', `/v1/cartridges/${cart}/publish`, { targets: ['macos'], contact })).status, 200, contact);
  }
});

test('reports: fixed reasons, details up to 500 characters, not of one\'s own, only rooms one is in; the owner never sees the reporter', async () => {
  const base = { cartridge_id: cart, reason: 'spam' };
  const theirs = await makeRoomOwner(srv, makeClient);
  await bringIn(theirs.owner, theirs.room.id, reader);
  const elsewhere = (await makeRoomOwner(srv, makeClient)).room.id;
  const cases = [
    [reader, { ...base, details: '🦊'.repeat(500) }, 200],
    [reader, { ...base, details: '🦊'.repeat(501) }, 400, 'bad_details'],
    [reader, { ...base, reason: 'boring' }, 400, 'bad_reason'],
    [reader, { ...base, room_id: 'r_a/b' }, 400, 'bad_room'],
    [reader, { ...base, room_id: 'r_nothing' }, 404, 'no_such_room'],
    [reader, { ...base, room_id: elsewhere }, 404, 'no_such_room'],
    [reader, { ...base, cartridge_id: 'c_nothing' }, 404, 'not_found'],
    [owner, base, 400, 'own_cartridge'],
    [reader, { ...base, room_id: theirs.room.id, reason: 'scam', details: 'asks for money' }, 200],
  ];
  for (const [client, body, status, code] of cases) {
    const r = await client.call('POST', '/v1/reports', body);
    assert.equal(r.status, status, JSON.stringify(body).slice(0, 80));
    if (code) assert.equal(r.body.error, code);
  }
  // One open report per reporter and cartridge: the second replaced the first.
  assert.deepEqual((await exported(reader)).reports.map((r) => [r.room_id, r.reason, r.details, r.status]),
    [[theirs.room.id, 'scam', 'asks for money', 'open']]);
  assert.ok(!JSON.stringify(await exported(owner)).includes((await reader.call('GET', '/v1/me')).body.person.id));
});

test('admin reports writes out what people typed visibly: no control or direction-changing character gets through', async () => {
  // A name that reads backwards past an override, details that move the cursor and recolour.
  const named = (await owner.call('POST', '/v1/cartridges', { name: 'Invoice \u202Efdp.exe' })).body.id;
  const details = 'a\u2066b\u200Fc\u001b[31mred\u0085\u2028end\\u202E';
  assert.equal((await reader.call('POST', '/v1/reports', { cartridge_id: named, reason: 'scam', details })).status, 200);
  const r = spawnSync(SERVER_BIN, ['admin', 'reports', '--data', srv.data], { encoding: 'utf8', timeout: 10000 });
  assert.equal(r.status, 0, r.stderr);
  const line = r.stdout.split('\n').find((l) => l.includes(named));
  assert.ok(line, r.stdout);
  assert.doesNotMatch(r.stdout, /[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u061c\u200b-\u200f\u2028-\u202e\u2060\u2066-\u2069\ufeff]/u);
  assert.ok(line.includes(`${named} "Invoice \\u202Efdp.exe"  scam`), line);
  // Typed text that merely looks like an escape stays distinguishable: its backslash is doubled.
  assert.ok(line.endsWith(String.raw`"a\u2066b\u200Fc\u001b[31mred\u0085\u2028end\\u202E"`), line);
});

test('signals are counted by kind and detail in /metrics, and only the known ones', async () => {
  const send = (body) => fetch(`${srv.url}/v1/signals`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal((await send({ kind: 'soon', detail: 'publish' })).status, 200);
  assert.equal((await send({ kind: 'soon', detail: 'publish' })).status, 200);
  assert.equal((await send({ kind: 'soon', detail: 'live_room' })).status, 200);
  for (const body of [{ kind: 'soon', detail: 'anything' }, { kind: 'soon' }, { kind: ['soon'], detail: 'publish' }]) {
    assert.equal((await send(body)).status, 400, JSON.stringify(body));
  }
  const metrics = await (await fetch(`${srv.url}/metrics`)).text();
  assert.match(metrics, /^quillbin_signals_total\{kind="soon",detail="publish"\} 2$/m);
  assert.match(metrics, /^quillbin_signals_total\{kind="soon",detail="live_room"\} 1$/m);
  assert.doesNotMatch(metrics, /anything/);
});

test('the served page\'s env.js names the public address', async () => {
  const r = await fetch(`${srv.url}/app/env.js`);
  assert.equal(r.status, 200);
  assert.match(r.headers.get('content-type'), /^text\/javascript/);
  assert.equal(await r.text(), 'export const BUILD_API = "https://quillbin.example";\nexport const PAGE_API = "https://quillbin.example";\n');
});

test('without --public-url, env.js names the address asked, and only a plain host', async (t) => {
  const own = await startServer();
  t.after(() => own.stop());
  const ask = (host) => new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: own.port, path: '/app/env.js', setHost: false, headers: { host } }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
  assert.match((await ask(`127.0.0.1:${own.port}`)).body, new RegExp(`PAGE_API = "http://127\\.0\\.0\\.1:${own.port}"`));
  for (const host of ['evil.example/"+alert(1)+"', 'x'.repeat(300), '']) {
    const r = await ask(host);
    assert.equal(r.status, 400, host.slice(0, 20));
    assert.equal(JSON.parse(r.body).error, 'bad_host');
  }
});
