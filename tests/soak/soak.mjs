// The soak: people using the service for N minutes while it is killed with -9 at random and
// started again on the same data, every acknowledged write checked after each restart and at the
// end, the service's memory and open files sampled throughout, its log read for sanitizer
// reports. Run through scripts/soak.sh, which builds the sanitizer build it runs against.
//   node tests/soak/soak.mjs --minutes N [--postgres] [--persons N] [--kill-every SECONDS] [--keep]
// Exits 0 when nothing was lost and nothing went past its bound; else prints every fault and
// keeps the folder with the data and the service's logs.
import { parseArgs } from 'node:util';
import { Instances } from './instances.mjs';
import { Ledger } from './ledger.mjs';
import { Person } from './person.mjs';
import { ProcSampler } from './proc_sampler.mjs';
import { startPostgres } from '../lib/postgres.mjs';
import { tempDir } from '../lib/tmp.mjs';
import { waitUntil } from '../lib/wait.mjs';

// Bounds on each instance of the sanitizer build (a Debug build, whose allocator keeps freed
// memory in quarantine); from the first runs, with headroom (docs/testing.md, "Soak").
const BOUNDS = { rss: 1024 * 2 ** 20, files: 128 };
// Longer than any request takes under load: a person still busy after it is a hang.
const IDLE_WAIT_MS = 180000;

const { values: opt } = parseArgs({
  options: {
    minutes: { type: 'string', default: '2' },
    postgres: { type: 'boolean', default: false },
    persons: { type: 'string', default: '8' },
    'kill-every': { type: 'string' },
    keep: { type: 'boolean', default: false },
  },
});
const minutes = Number(opt.minutes);
const seconds = minutes * 60;
if (!(minutes > 0) || !(Number(opt.persons) >= 1) || (opt['kill-every'] && !(Number(opt['kill-every']) > 0))) {
  console.error('usage: soak.mjs --minutes N [--postgres] [--persons N] [--kill-every SECONDS] [--keep]');
  process.exit(2);
}
// Every few minutes in a long run; a short one still sees several kills.
const killEvery = Number(opt['kill-every'] || Math.min(150, seconds / 4));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const elapsed = () => (Date.now() - started) / 1000;

const folder = tempDir('qb-soak-');
const pg = opt.postgres ? startPostgres() : null;
const instances = new Instances({
  count: pg ? 2 : 1,
  db: pg?.database(),
  dir: folder.dir,
  args: ['--room-requests-per-second', '100000'],
});
const ledger = new Ledger();
const faults = [];
const tallies = new Map(); // kind → { acked, refused, unsure }
const world = {
  instances,
  ledger,
  fault: (text) => { faults.push(text); console.log(`FAULT ${text.split('\n')[0]}`); },
  tally(kind, outcome) {
    if (!tallies.has(kind)) tallies.set(kind, { acked: 0, refused: 0, unsure: 0 });
    tallies.get(kind)[outcome]++;
  },
};
const sampler = new ProcSampler(BOUNDS);
let restarts = 0, checks = 0;

// Whatever happens, no instance or cluster outlives the soak.
function abandon() {
  for (const it of instances.list) if (it.srv?.proc.exitCode === null) it.srv.proc.kill('SIGKILL');
  pg?.stop();
}
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => { abandon(); process.exit(130); });

// People go about their business until paused; a pause waits until each is between two steps.
let persons = [], paused = null, resume, resting = 0, over = false;
async function work(p) {
  while (!over) {
    if (paused) { resting++; await paused; resting--; continue; }
    try { await p.step(); } catch (e) { world.fault(`${p.tag}: the driver failed: ${e.stack}`); }
    await sleep(20 + Math.random() * 200);
  }
}
async function pause() {
  paused = new Promise((r) => { resume = r; });
  try {
    await waitUntil(() => resting === persons.length, 'every person to finish what they were doing', { timeout: IDLE_WAIT_MS, every: 50 });
  } catch (e) { world.fault(e.message); }
}
function carryOn() { paused = null; resume(); }

async function checkAll(when) {
  for (const p of persons) {
    try { await p.check(); } catch (e) { world.fault(`check of ${p.tag} ${when}: ${e.stack}`); }
  }
  checks++;
  instances.scanLogs();
  console.log(`${Math.round(elapsed())} s: checked ${ledger.size} slots and members ${when}; ${faults.length} faults so far`);
}

async function soak() {
  await instances.startAll();
  const sampling = setInterval(() => sampler.take(instances.pids), 1000);
  persons = Array.from({ length: Number(opt.persons) }, (_, i) => new Person(i, world));
  for (const p of persons) await p.setup();
  // Each room has its owner and two guests.
  for (const [i, p] of persons.entries()) {
    for (const step of [1, 3]) if (persons.length > step) await p.join(persons[(i + step) % persons.length]);
  }
  console.log(`soak: ${persons.length} people on ${pg ? 'PostgreSQL, 2 instances' : 'SQLite'} for ${minutes} min, a kill -9 every ${killEvery} s or so (${folder.dir})`);
  const working = persons.map(work);
  while (elapsed() + killEvery * 0.5 < seconds) {
    await sleep(Math.min(seconds - elapsed(), killEvery * (0.5 + Math.random())) * 1000);
    if (elapsed() >= seconds) break;
    const victim = Math.floor(Math.random() * instances.list.length);
    await instances.kill(victim);
    await pause();
    instances.scanLogs();
    await instances.start(victim);
    restarts++;
    await checkAll(`after restart ${restarts}`);
    carryOn();
  }
  await sleep(Math.max(0, seconds - elapsed()) * 1000);
  await pause();
  await checkAll('at the end');
  over = true;
  carryOn();
  await Promise.all(working);
  for (const p of persons) p.close();
  clearInterval(sampling);
  await instances.stopAll();
  pg?.stop();
}

try {
  await soak();
} catch (e) {
  faults.push(`the soak stopped: ${e.stack}`);
  abandon();
}
faults.push(...instances.faults, ...sampler.faults);

const mb = (b) => `${Math.round(b / 2 ** 20)} MB`;
console.log(`\nsoak summary (${pg ? 'PostgreSQL, 2 instances' : 'SQLite'})`);
console.log(`  minutes           ${(elapsed() / 60).toFixed(1)}`);
console.log(`  kills -9, restarts ${restarts}`);
console.log('  operations        (acknowledged / refused / unanswered)');
for (const [kind, t] of [...tallies].sort()) console.log(`    ${kind.padEnd(18)} ${t.acked} / ${t.refused} / ${t.unsure}`);
console.log(`  acknowledged writes ${ledger.acknowledged}, the last of each of ${ledger.size} slots and members checked ${checks} times`);
console.log(`  peak RSS          ${mb(sampler.peak.rss)} (bound ${mb(BOUNDS.rss)}), ${sampler.samples} samples`);
console.log(`  peak open files   ${sampler.peak.files} (bound ${BOUNDS.files})`);
console.log(`  faults            ${faults.length}`);
if (faults.length) {
  for (const f of faults.slice(0, 50)) console.log(`\n- ${f}`);
  console.log(`\nFAILED: the data and the service's logs are kept in ${folder.dir}`);
  process.exit(1);
}
if (opt.keep) console.log(`kept: ${folder.dir}`);
else folder.cleanup();
console.log('PASSED');
process.exit(0);
