// The service on PostgreSQL, as two instances on one database behind no shared memory: a
// device's requests may reach either. Linking begun on one is approved on the other, a
// request replayed to the second is refused, a sync write on one reaches a device polling the
// other, and every write acknowledged before one instance is killed with -9 is still there.
// The operator's commands work on the service's database and never make one of an empty one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { SERVER_BIN } from '../lib/paths.mjs';
import { startTwoInstances } from '../lib/postgres.mjs';
import { makeClient, signHeaders, bodyBytes } from '../lib/client.mjs';

let pair, one, two;
before(async () => {
  pair = await startTwoInstances();
  ({ one, two } = pair);
});
after(() => pair?.stop());

/** The same device (one key) speaking to both instances. */
async function deviceOnBoth() {
  const a = await makeClient(one.url);
  const b = await makeClient(two.url, { identity: a.identity });
  return [a, b];
}

test('a link made on one instance is claimed and approved through the other', async () => {
  const [ownerOnOne, ownerOnTwo] = await deviceOnBoth();
  const fresh = await makeClient(two.url);
  const link = await ownerOnOne.call('POST', '/v1/links');
  assert.equal(link.status, 201, JSON.stringify(link.body));
  const claim = await fresh.call('POST', '/v1/links/claim', { code: link.body.code, device_name: 'Laptop' });
  assert.equal(claim.status, 200, JSON.stringify(claim.body));
  const pending = (await ownerOnTwo.call('GET', '/v1/links/pending')).body.pending;
  assert.deepEqual(pending.map((p) => p.id), [link.body.id]);
  const ok = await ownerOnTwo.call('POST', `/v1/links/${claim.body.id}/approve`);
  assert.equal(ok.status, 200, JSON.stringify(ok.body));
  const meOne = (await ownerOnOne.call('GET', '/v1/me')).body;
  const freshOnOne = await makeClient(one.url, { identity: fresh.identity });
  assert.equal((await freshOnOne.call('GET', '/v1/me')).body.person.id, meOne.person.id);
});

test('a request replayed to the other instance is refused there', async () => {
  const [a] = await deviceOnBoth();
  const path = '/v1/store/builtin%3Anotes';
  const { bytes, type } = bodyBytes({ changes: [{ key: 'k', value: 1 }] });
  const headers = { 'content-type': type, ...(await signHeaders(a.identity, 'POST', path, bytes)) };
  const send = (srv) => fetch(srv.url + path, { method: 'POST', headers, body: bytes });
  assert.equal((await send(one)).status, 200);
  const replay = await send(two);
  assert.equal(replay.status, 401);
  assert.equal((await replay.json()).error, 'nonce_reused');
});

test('a sync write on one instance reaches a device polling the other, in one sequence', async () => {
  const [writer] = await deviceOnBoth();
  const reader = await makeClient(two.url, { identity: writer.identity });
  const path = '/v1/store/builtin%3Anotes';
  let cursor = (await reader.call('GET', `${path}?since=0`)).body.cursor;
  for (let i = 0; i < 5; i++) {
    const w = await writer.call('POST', path, { changes: [{ key: `note-${i}`, value: i }] });
    assert.equal(w.status, 200, JSON.stringify(w.body));
    const page = (await reader.call('GET', `${path}?since=${cursor}`)).body;
    assert.deepEqual(page.items, [{ key: `note-${i}`, value: i }]);
    cursor = page.cursor;
  }
});

test('every write acknowledged before an instance is killed with -9 is read back from the other', async () => {
  const a = await makeClient(one.url);
  const b = await makeClient(two.url, { identity: a.identity });
  const path = '/v1/store/builtin%3Anotes';
  const acknowledged = new Set();
  let stop = false;
  const writers = [0, 1, 2, 3].map(async (w) => {
    for (let i = 0; !stop; i++) {
      try {
        const r = await a.call('POST', path, { changes: [{ key: `w${w}-${i}`, value: i }] });
        if (r.status === 200) acknowledged.add(`w${w}-${i}`);
      } catch { return; } // the instance is gone
    }
  });
  while (acknowledged.size < 100) await new Promise((r) => setTimeout(r, 5));
  await one.kill();
  stop = true;
  await Promise.all(writers);
  const seen = new Set();
  for (let cursor = 0, more = true; more;) {
    const page = (await b.call('GET', `${path}?since=${cursor}`)).body;
    for (const item of page.items) seen.add(item.key);
    cursor = page.cursor;
    more = page.more;
  }
  for (const key of acknowledged) assert.ok(seen.has(key), `${key} was acknowledged and is gone`);
});

test('admin commands refuse a database without the service\'s tables and make none; on the service\'s they work', () => {
  const empty = pair.pg.database();
  const admin = (...args) => spawnSync(SERVER_BIN, ['admin', ...args], { encoding: 'utf8', timeout: 30000 });
  for (const command of [['reports'], ['take-down', 'c_x', '--reason', 'Why.'], ['restore', 'c_x']]) {
    const r = admin(...command, '--db', empty);
    assert.equal(r.status, 1, `${command[0]}: ${r.stderr}`);
    assert.match(r.stderr, /^quillbin-server admin: the database .* holds no Quillbin data \(no tables of the service\)\n$/);
  }
  const tables = execFileSync('psql', [empty, '-tA', '-c', "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"],
    { encoding: 'utf8' }).trim();
  assert.equal(tables, '0');
  const served = admin('reports', '--db', pair.db);
  assert.deepEqual([served.status, served.stdout], [0, 'No open reports.\n'], served.stderr);
});
