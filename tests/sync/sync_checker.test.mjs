// The sync checker's short run in the suite: a fixed stretch of seeds (QB_SYNC_SEEDS, default
// 300, from QB_SYNC_FROM, default 1), so a failure here replays with the seed it prints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { ROOT } from '../lib/paths.mjs';

test('three devices end with what the merge rules say, and no acknowledged write is lost', async (t) => {
  const seeds = process.env.QB_SYNC_SEEDS || '300';
  const from = process.env.QB_SYNC_FROM || '1';
  // A group of its own, so that a test over its time limit ends the checker and its services.
  const run = spawn(path.join(ROOT, 'scripts/check_sync.sh'), ['--seeds', seeds, '--from', from], { detached: true });
  t.signal.addEventListener('abort', () => { try { process.kill(-run.pid, 'SIGKILL'); } catch {} });
  let output = '';
  run.stdout.on('data', (d) => { output += d; });
  run.stderr.on('data', (d) => { output += d; });
  const status = await new Promise((resolve) => run.on('close', resolve));
  assert.equal(status, 0, output);
  console.log(output.trim());
});
