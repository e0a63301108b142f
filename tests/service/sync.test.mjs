// Personal sync through HTTP: batches, values and removals, cursors from one sequence, bounded
// pages that lose nothing when writes land between them, and one person's keys only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';

const NOTES = '/v1/store/builtin%3Anotes';
let srv;
before(async () => { srv = await startServer({ web: false }); });
after(() => srv?.stop());

const push = (c, changes, ck = NOTES) => c.call('POST', ck, { changes });
const pull = async (c, since, ck = NOTES) => (await c.call('GET', `${ck}?since=${since}`)).body;

/** Follows pages until `more` is false; answers every item in order and the last cursor. */
async function pullAll(c, since = 0, between) {
  const items = [];
  let cursor = since, pages = 0;
  for (;;) {
    assert.ok(pages < 1000, `the pages never end (cursor ${cursor})`);
    const page = await pull(c, cursor);
    assert.ok(page.cursor >= cursor, 'the cursor never goes back');
    items.push(...page.items);
    cursor = page.cursor;
    pages++;
    if (between) await between(pages);
    if (!page.more) return { items, cursor, pages };
  }
}

test('values, nulls and removals go up and come down as sent', async () => {
  const c = await makeClient(srv.url);
  const r = await push(c, [
    { key: 'text', value: 'hello' },
    { key: 'nothing', value: null },
    { key: 'deep', value: { list: [1, 'two', { three: true }], n: 1.5 } },
    { key: 'gone', value: 'soon' },
  ]);
  assert.equal(r.status, 200, JSON.stringify(r.body));
  await push(c, [{ key: 'gone', removed: true }]);
  const { items } = await pullAll(c);
  assert.deepEqual(items, [
    { key: 'text', value: 'hello' },
    { key: 'nothing', value: null },
    { key: 'deep', value: { list: [1, 'two', { three: true }], n: 1.5 } },
    { key: 'gone', removed: true },
  ]);
  // A first fetch and a fetch at the latest cursor.
  const latest = await pull(c, 0);
  assert.deepEqual(await pull(c, latest.cursor), { items: [], cursor: latest.cursor, more: false });
});

test('a malformed batch is refused whole; a change that can\'t be stored is refused alone', async () => {
  const c = await makeClient(srv.url);
  const many = Array.from({ length: 101 }, (_, i) => ({ key: `k${i}`, value: i }));
  const whole = [
    [{ changes: many }, 'too_many_changes'],
    [{ changes: 'nope' }, 'bad_changes'],
    [{}, 'bad_changes'],
  ];
  for (const [body, code] of whole) {
    const r = await c.call('POST', NOTES, body);
    assert.equal(r.status, 400, code);
    assert.equal(r.body.error, code);
  }
  assert.deepEqual((await pull(c, 0)).items, []);
  const alone = [
    [{ key: 'big', value: 'x'.repeat(1024 * 1024 + 1) }, 'big', 'value_too_large'],
    [{ value: 2 }, undefined, 'bad_change'],
    [{ key: 'no value' }, 'no value', 'bad_change'],
  ];
  const r = await c.call('POST', NOTES, { changes: [{ key: 'ok', value: 1 }, ...alone.map(([change]) => change)] });
  assert.equal(r.status, 200);
  assert.deepEqual(r.body.refused.map((x) => [x.key, x.error]), alone.map(([, key, code]) => [key, code]));
  assert.deepEqual((await pull(c, 0)).items, [{ key: 'ok', value: 1 }]);
  assert.equal((await push(c, many.slice(0, 100))).status, 200);
  assert.equal((await c.call('GET', `${NOTES}?since=abc`)).body.error, 'bad_cursor');
});

test('pages are bounded, each key comes once, and writes between pages are not lost', async () => {
  const writer = await makeClient(srv.url);
  const me = (await writer.call('GET', '/v1/me')).body;
  assert.ok(me.person.id);
  const truth = new Map();
  const write = async (from, to, tag) => {
    for (let i = from; i < to; i += 100) {
      const batch = [];
      for (let k = i; k < Math.min(i + 100, to); k++) batch.push({ key: `key${k}`, value: `${tag}${k}` });
      assert.equal((await push(writer, batch)).status, 200);
      for (const b of batch) truth.set(b.key, b.value);
    }
  };
  await write(0, 1200, 'a');

  // Another device reads page by page while the writer changes early keys and adds new ones.
  const reader = await makeClient(srv.url);
  const readerSeesWriter = await makeClient(srv.url, { identity: writer.identity });
  const seen = new Map();
  let burst = false;
  const { items, pages } = await pullAll(readerSeesWriter, 0, async (page) => {
    if (page === 1 && !burst) {
      burst = true;
      await write(0, 300, 'b');      // keys of the page already read
      await write(1200, 1350, 'c');  // new keys
    }
  });
  for (const it of items) seen.set(it.key, it.value);
  assert.ok(pages >= 3, `${pages} pages`);
  assert.deepEqual(new Map([...seen].sort()), new Map([...truth].sort()));
  // Within one page a key never appears twice.
  const first = await pull(readerSeesWriter, 0);
  assert.equal(first.items.length, 500);
  assert.equal(first.more, true);
  assert.equal(new Set(first.items.map((i) => i.key)).size, 500);
  // Another person sees none of it under the same cartridge key.
  assert.deepEqual((await pull(reader, 0)).items, []);
  await push(reader, [{ key: 'key0', value: 'reader' }]);
  assert.equal(seen.get('key0'), 'b0');
  assert.equal((await pullAll(readerSeesWriter)).items.find((i) => i.key === 'key0').value, 'b0');
});

test('cursors come from one sequence shared by every cartridge', async () => {
  const c = await makeClient(srv.url);
  await push(c, [{ key: 'a', value: 1 }], '/v1/store/c_one');
  const one = await pull(c, 0, '/v1/store/c_one');
  await push(c, [{ key: 'b', value: 2 }], '/v1/store/c_two');
  const two = await pull(c, 0, '/v1/store/c_two');
  assert.ok(two.cursor > one.cursor);
  // A cursor from another cartridge is still a valid point in the one sequence.
  assert.deepEqual((await pull(c, two.cursor, '/v1/store/c_one')).items, []);
  await push(c, [{ key: 'a', value: 3 }], '/v1/store/c_one');
  assert.deepEqual((await pull(c, two.cursor, '/v1/store/c_one')).items, [{ key: 'a', value: 3 }]);
});
