// The names the page gives the records of a collection, from the table the service's test reads
// too (tests/server/record_merge_test.cpp), so that stamps mean the same records on both sides.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { ROOT } from '../lib/paths.mjs';
import { openDevice } from './device.mjs';

test('records are named as the service names them', async () => {
  const cases = JSON.parse(readFileSync(path.join(ROOT, 'tests/server/fixtures/record_names.json'), 'utf8'));
  const { sync } = await openDevice('http://127.0.0.1:9', { now: 100 });
  for (const c of cases) {
    // A merge with nothing stamps every record under its name.
    const names = Object.keys(sync.mergeRecords(c.records, null, [], null, 100).merge.live);
    assert.deepEqual(names.sort(), [...c.names].sort(), c.what);
  }
});
