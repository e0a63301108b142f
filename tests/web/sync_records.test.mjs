// Collections kept under one key, merged record by record across devices of one person, and
// changes the service will never take: sync.js in Chromium against the real service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { serviceSuite } from '../lib/page_suite.mjs';
import { syncDevice, linkSyncDevices, settle } from '../lib/sync_device.mjs';
import { ROOT } from '../lib/paths.mjs';

const web = serviceSuite();
const CK = 'builtin:notes';

/** Two devices of one person, both with `key` declared a collection. */
async function pair(key = 'notes') {
  const a = await syncDevice(web.browser, web.url);
  const b = await syncDevice(web.browser, web.url);
  await linkSyncDevices(a, b);
  for (const d of [a, b]) await d.run(([ck, key]) => sync.declareRecords(ck, key), [CK, key]);
  return [a, b];
}

const note = (id, text) => ({ id, text, at: '2026-01-01T00:00:00.000Z' });
const ids = (list) => list.map((n) => n.id).sort();
const readOn = (d, key = 'notes') => d.run(([ck, key]) => read(ck, key), [CK, key]);

test('records written apart are all kept; a deletion stays deleted; a record changed on both keeps the later change', async () => {
  const [a, b] = await pair();
  await a.run((ck) => write(ck, 'notes', [{ id: 'x', text: 'shared' }, { id: 'y', text: 'doomed' }]), CK);
  await settle([a, b], CK);
  assert.deepEqual(ids(await readOn(b)), ['x', 'y']);

  // The service is out of reach for both while each writes.
  for (const d of [a, b]) await d.run(() => { window.gate = false; });
  await a.run((ck) => { const l = read(ck, 'notes'); write(ck, 'notes', [{ id: 'a1', text: 'from a' }, ...l.filter((n) => n.id !== 'y').map((n) => (n.id === 'x' ? { ...n, text: 'a edit' } : n))]); }, CK);
  await b.run(async (ck) => {
    await new Promise((r) => setTimeout(r, 5)); // b's edit of x is the later one
    const l = read(ck, 'notes');
    write(ck, 'notes', [{ id: 'b1', text: 'from b' }, ...l.map((n) => (n.id === 'x' ? { ...n, text: 'b edit' } : n))]);
  }, CK);
  for (const d of [a, b]) await d.run(() => { window.gate = true; });
  await settle([a, b], CK);

  const [onA, onB] = [await readOn(a), await readOn(b)];
  assert.deepEqual(ids(onA), ['a1', 'b1', 'x']);
  assert.deepEqual(ids(onB), ids(onA));
  assert.equal(onA.find((n) => n.id === 'x').text, 'b edit');
  assert.equal(onB.find((n) => n.id === 'x').text, 'b edit');
  await a.close(); await b.close();
});

test('a stale write never drops, reverts or brings back records that arrived since the cartridge last read', async () => {
  const [a, b] = await pair();
  await a.run(([ck, list]) => write(ck, 'notes', list), [CK, [note('x', 'one'), note('y', 'doomed')]]);
  await settle([a, b], CK);
  const seen = await readOn(b); // what b's cartridge holds in memory from here on
  // Two arrivals before b's cartridge reads again: x changes twice, y goes, n comes.
  await a.run(([ck, list]) => write(ck, 'notes', list), [CK, [note('x', 'two'), note('y', 'doomed')]]);
  await settle([a, b], CK);
  await a.run(([ck, list]) => write(ck, 'notes', list), [CK, [note('n', 'new on a'), note('x', 'three')]]);
  await settle([a, b], CK);
  // b's cartridge, not yet told, saves its old list with one more note of its own.
  const amended = await b.run(([ck, seen]) => write(ck, 'notes', [...seen, { id: 'm', text: 'mine' }]), [CK, seen]);
  assert.equal(amended, true, 'the cartridge is asked to read again');
  await settle([a, b], CK);
  for (const d of [a, b]) {
    const list = await readOn(d);
    assert.deepEqual(ids(list), ['m', 'n', 'x']);
    assert.equal(list.find((n) => n.id === 'x').text, 'three');
  }
  // Once it has read, leaving a record out deletes it.
  await b.run((ck) => write(ck, 'notes', read(ck, 'notes').filter((n) => n.id !== 'n')), CK);
  await settle([a, b], CK);
  assert.deepEqual(ids(await readOn(a)), ['m', 'x']);
  await a.close(); await b.close();
});

test('a record that arrived and that the cartridge then wrote itself is its to delete, read or not', async () => {
  const [a, b] = await pair();
  await a.run(([ck, list]) => write(ck, 'notes', list), [CK, [note('x', 'from a')]]);
  await settle([a, b], CK);
  // b's cartridge never read the notes: it writes its own x, then deletes it.
  await b.run(([ck, mine]) => { write(ck, 'notes', [mine]); write(ck, 'notes', []); }, [CK, note('x', 'from b')]);
  await settle([a, b], CK);
  for (const d of [a, b]) assert.deepEqual(await readOn(d), []);
  await a.close(); await b.close();
});

test('a notebook past 64 KiB syncs; a 2 MiB value is refused, told once, and every other key still syncs', async () => {
  const [a, b] = await pair();
  const big = Array.from({ length: 150 }, (_, i) => note(`n${i}`, `Note ${i}\n${'words '.repeat(100)}`));
  assert.ok(JSON.stringify(big).length > 64 * 1024);
  const huge = 'x'.repeat(2 * 1024 * 1024);
  await a.run(([ck, big, huge]) => {
    write(ck, 'notes', big);
    write(ck, 'attachment', huge);
    write(ck, 'small', 1);
  }, [CK, big, huge]);
  await settle([a, b], CK);
  assert.equal((await readOn(b)).length, 150);
  assert.equal(await readOn(b, 'small'), 1);
  assert.equal(await readOn(b, 'attachment'), null);
  // It stays on the device that has it, out of the dirty set; the person heard once.
  assert.equal((await readOn(a, 'attachment')).length, huge.length);
  await a.run((ck) => write(ck, 'attachment', 'y'.repeat(3 * 1024 * 1024)), CK);
  await a.run((ck) => write(ck, 'small', 2), CK);
  await settle([a, b], CK);
  assert.equal(await readOn(b, 'small'), 2);
  assert.deepEqual(await a.run(() => window.refusals), [{ ck: CK, keys: ['attachment'], reason: 'too_large' }]);
  await a.close(); await b.close();
});

test('the service refuses a change alone and says which and why; the rest of the batch is stored', async () => {
  const a = await syncDevice(web.browser, web.url);
  const answer = await a.run((ck) => api('POST', `/v1/store/${encodeURIComponent(ck)}`, {
    changes: [
      { key: 'big', value: 'x'.repeat(1024 * 1024 + 1) },
      { key: 'ok', value: 1 },
      { key: 'stamped', value: [{ id: 'r' }], merge: { live: { r: 5 }, gone: { q: 4 } } },
      { key: 'badstamp', value: [], merge: { live: { r: 'soon' } } },
      { key: '' , value: 1 },
    ],
  }), CK);
  assert.deepEqual(answer.refused.map((r) => [r.key, r.error]), [['big', 'value_too_large'], ['badstamp', 'bad_change'], ['', 'bad_change']]);
  assert.ok(answer.refused.every((r) => typeof r.message === 'string' && r.message.length));
  const page = await a.run((ck) => api('GET', `/v1/store/${encodeURIComponent(ck)}?since=0`), CK);
  assert.deepEqual(page.items.map((i) => i.key).sort(), ['ok', 'stamped']);
  assert.deepEqual(page.items.find((i) => i.key === 'stamped').merge, { live: { r: 5 }, gone: { q: 4 } });
  // A value just under the limit goes in whole.
  const near = await a.run((ck) => api('POST', `/v1/store/${encodeURIComponent(ck)}`, { changes: [{ key: 'near', value: 'x'.repeat(1024 * 1024 - 2) }] }), CK);
  assert.deepEqual(near.refused, []);
  await a.close();
});

// The cases the service's merge is tested with too, so the two can't drift apart. The device's
// own copy ("mine") is the incoming version, the service's ("theirs") the stored one.
test('the merge of two versions of a collection, record by record', async () => {
  const cases = JSON.parse(readFileSync(path.join(ROOT, 'tests/server/fixtures/record_merge_cases.json'), 'utf8'));
  const a = await syncDevice(web.browser, web.url);
  const got = await a.run((cases) => cases.map((c) => sync.mergeRecords(c.incoming, c.incoming_merge, c.stored, c.stored_merge, c.now)), cases);
  cases.forEach((c, i) => {
    if (c.merged === null) return assert.equal(got[i], null, c.what);
    assert.deepEqual(got[i].value, c.merged, c.what);
    // An object's records keep the order they have on the device.
    assert.deepEqual(Object.keys(got[i].value), Object.keys(c.merged), c.what);
    if (c.merged_stamps) assert.deepEqual(got[i].merge, c.merged_stamps, c.what);
  });
  await a.close();
});
