// The sync checker's command line (scripts/check_sync.sh runs it):
//   --seeds N     runs the histories of N seeds, from --from S (default: a random start)
//   --seed S      replays the history of one seed
//   --jobs J      histories at a time (default 4)
//   --steps L     steps in a history before the devices are brought up to date (default 40)
// A failing seed is printed with what went wrong and the shortest history found that still fails
// (steps dropped while the failure stays), and the run exits 1. Long runs say every thousand
// histories how far they are.
// Needs node --experimental-vm-modules (the devices load the page's modules in contexts of their own).
import { parseArgs } from 'node:util';
import { generate, runHistory, describe } from './history.mjs';
import { startServer } from '../lib/server.mjs';

const { values: opt } = parseArgs({
  options: {
    seeds: { type: 'string', default: '1' },
    from: { type: 'string' },
    seed: { type: 'string' },
    jobs: { type: 'string', default: '4' },
    steps: { type: 'string', default: '40' },
  },
});
const length = Number(opt.steps);
const count = opt.seed !== undefined ? 1 : Number(opt.seeds);
const first = Number(opt.seed ?? opt.from ?? Math.floor(Math.random() * 2 ** 31));

/** Drops steps, halves first, as long as the history still fails. */
async function shrink(history, shared) {
  let steps = history.steps;
  let runs = 0;
  for (let chunk = Math.ceil(steps.length / 2); chunk >= 1 && runs < 400; chunk = chunk > 1 ? Math.ceil(chunk / 2) : 0) {
    for (let at = 0; at < steps.length && runs < 400;) {
      const fewer = [...steps.slice(0, at), ...steps.slice(at + chunk)];
      runs += 1;
      if (await runHistory({ ...history, steps: fewer }, shared)) steps = fewer;
      else at += chunk;
    }
  }
  return { ...history, steps };
}

const shared = await startServer();
const started = Date.now();
let next = 0;
let done = 0;
let failed = null;
async function worker() {
  while (!failed && next < count) {
    const seed = first + next++;
    const history = generate(seed, length);
    const problem = await runHistory(history, shared);
    done += 1;
    if (done % 1000 === 0) console.log(`${done} histories, ${((Date.now() - started) / 1000).toFixed(0)} s`);
    if (problem && !failed) failed = { seed, history, problem };
  }
}
try {
  await Promise.all(Array.from({ length: Math.min(Number(opt.jobs), count) }, worker));
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  if (failed) {
    console.log(`seed ${failed.seed} fails (replay: scripts/check_sync.sh --seed ${failed.seed}${length !== 40 ? ` --steps ${length}` : ''}):\n${failed.problem}`);
    const short = await shrink(failed.history, shared);
    const again = await runHistory(short, shared);
    console.log(`\nthe shortest history found that still fails (${short.steps.length} of ${failed.history.steps.length} steps${short.kills ? ', the service its own' : ''}, ${short.tick} ms a step):\n${describe(short)}\n${again ? `\nwhich ends:\n${again}` : ''}`);
  }
  console.log(`${done} histories from seed ${first}, ${failed ? '1 failed' : 'all held'}, in ${seconds} s`);
} finally {
  await shared.stop();
}
process.exit(failed ? 1 : 0);
