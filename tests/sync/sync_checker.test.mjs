// The sync checker's short run in the suite: a fixed stretch of seeds (QB_SYNC_SEEDS, default
// 250, from QB_SYNC_FROM, default 1), so a failure here replays with the seed it prints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { ROOT } from '../lib/paths.mjs';

test('three devices end with what the merge rules say, and no acknowledged write is lost', () => {
  const seeds = process.env.QB_SYNC_SEEDS || '250';
  const from = process.env.QB_SYNC_FROM || '1';
  const run = spawnSync(path.join(ROOT, 'scripts/check_sync.sh'), ['--seeds', seeds, '--from', from], { encoding: 'utf8' });
  assert.equal(run.status, 0, `${run.stdout}${run.stderr}`);
  console.log(run.stdout.trim());
});
