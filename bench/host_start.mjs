// Runs the desktop program and WebKit's MiniBrowser on the same shell page, alternately, and
// compares the time from spawning the process to the page's first painted frame (reported by
// the marker in bench/painted_marker.html) and the process tree's proportional memory (PSS).
// Like with like: where the only GL is a software one (Xvfb here) the program has the web
// processes paint on the CPU, so the goal compares it with MiniBrowser painting on the CPU too
// (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1); both painting through that GL are measured and printed
// as well. Every baseline runs with WebKit's web-process sandbox, as the program always does.
// Goals: start to first paint <= 0.9 of MiniBrowser's in the same painting mode (a person opens
// the program many times a day), memory <= 1.1 of it (no bigger than the bare engine, within
// noise), and the stripped program with its page assets <= 2 MB.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { startSessionBus } from '../tests/lib/dbus_session.mjs';
import { BUILD } from '../tests/lib/paths.mjs';
import { serveDir } from '../tests/lib/static.mjs';
import { tempDir } from '../tests/lib/tmp.mjs';
import { goal } from './goal.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 7);
const MARK_PORT = 18791;  // fixed: it is compiled into the marked page
const PROGRAM = path.join(BUILD, 'host/quillbin');
const BENCH_PROGRAM = path.join(BUILD, 'bench/quillbin-bench');
const BENCH_WEB = path.join(BUILD, 'bench/web');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const SETTLE_MS = 1500;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The marker server: each GET /painted settles the current wait with its arrival time. */
async function startMarkServer() {
  let waiter = null;
  const server = http.createServer((req, res) => {
    const at = performance.now();
    res.writeHead(204, { 'access-control-allow-origin': '*' });
    res.end();
    if (req.url.startsWith('/painted') && waiter) { waiter(at); waiter = null; }
  });
  await new Promise((resolve, reject) => {
    server.once('error', (e) => reject(new Error(`port ${MARK_PORT} is taken; the benchmark needs it (${e.message})`)));
    server.listen(MARK_PORT, '127.0.0.1', resolve);
  });
  return {
    next(timeout = 60000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => { waiter = null; reject(new Error('no painted frame reported')); }, timeout);
        waiter = (at) => { clearTimeout(timer); resolve(at); };
      });
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

function processTable() {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return children;
}

function processTree(root) {
  const children = processTable();
  const tree = [];
  for (const queue = [root]; queue.length;) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) || []));
  }
  return tree;
}

/** Sum of Pss over the tree, in kB. */
function treePss(root) {
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch { /* gone meanwhile */ }
  }
  return total;
}

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

async function measure(marks, command, args, env) {
  const started = performance.now();
  const painted = marks.next();
  const proc = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'ignore'] });
  const exited = new Promise((r) => proc.on('exit', r));
  try {
    const ms = (await painted) - started;
    await sleep(SETTLE_MS);
    return { ms, pssKb: treePss(proc.pid) };
  } finally {
    const tree = processTree(proc.pid);
    proc.kill('SIGTERM');
    await exited;
    for (let i = 0; i < 100 && tree.some(alive); i++) await sleep(50);
    for (const pid of tree.filter(alive)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

function homeEnv(dir, busAddress) {
  const home = path.join(dir, 'home');
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(home, { recursive: true, mode: 0o700 });
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY, LANG: 'C.UTF-8',
    HOME: home, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: busAddress, NO_AT_BRIDGE: '1',
  };
}

function strippedSize(file) {
  const tmp = tempDir('qb-strip-');
  try {
    const out = path.join(tmp.dir, 'stripped');
    execFileSync('strip', ['-o', out, file]);
    return fs.statSync(out).size;
  } finally { tmp.cleanup(); }
}

async function main() {
  for (const file of [PROGRAM, BENCH_PROGRAM, MINIBROWSER, path.join(BENCH_WEB, 'index.html')]) {
    if (!fs.existsSync(file)) throw new Error(`missing ${file}: build first (make build)`);
  }
  // Other work on the machine slows both programs, but not alike: the figures come with the load.
  const loadBefore = os.loadavg()[0];
  const tmp = tempDir('qb-bench-');
  const bus = await startSessionBus(tmp.dir);
  const marks = await startMarkServer();
  const site = await serveDir(BENCH_WEB);
  try {
    const page = `${site.url}/index.html`;
    // The program keeps a painting mode set in its environment, so the same variable picks the
    // mode of both programs.
    const config = (name, command, args, mode) => ({
      name, command, args, runs: [],
      env: { ...homeEnv(path.join(tmp.dir, name.replace(/\W+/g, '-')), bus.address), WEBKIT_SKIA_ENABLE_CPU_RENDERING: mode },
    });
    const modes = [
      { name: 'painting on the CPU', ours: config('quillbin cpu', BENCH_PROGRAM, [], '1'),
        base: config('MiniBrowser cpu', MINIBROWSER, ['--enable-sandbox', page], '1') },
      { name: 'painting through the software GL', ours: config('quillbin gl', BENCH_PROGRAM, [], '0'),
        base: config('MiniBrowser gl', MINIBROWSER, ['--enable-sandbox', page], '0') },
    ];
    const all = modes.flatMap((m) => [m.ours, m.base]);
    // One start each to warm the disk cache and make the data folders, then take turns.
    for (const p of all) await measure(marks, p.command, p.args, p.env);
    for (let i = 0; i < RUNS; i++) {
      for (let j = 0; j < all.length; j++) {
        const p = all[(i + j) % all.length];
        p.runs.push(await measure(marks, p.command, p.args, p.env));
      }
    }
    const ms = (p) => median(p.runs.map((r) => r.ms));
    const mb = (p) => median(p.runs.map((r) => r.pssKb)) / 1024;
    // The spread shows what a median hides: a program whose starts fall into two clusters.
    const spread = (p) => { const v = p.runs.map((r) => r.ms).sort((a, b) => a - b); return `${v[0].toFixed(0)}-${v[v.length - 1].toFixed(0)}`; };
    console.log(`runs: ${RUNS} each, medians, under Xvfb; load average ${loadBefore.toFixed(2)} before, ${os.loadavg()[0].toFixed(2)} after`);
    for (const m of modes) {
      console.log(`${m.name}: start to first painted frame: quillbin ${ms(m.ours).toFixed(0)} ms (${spread(m.ours)}),`
        + ` MiniBrowser ${ms(m.base).toFixed(0)} ms (${spread(m.base)}), ratio ${(ms(m.ours) / ms(m.base)).toFixed(2)};`
        + ` process tree PSS: quillbin ${mb(m.ours).toFixed(1)} MB, MiniBrowser ${mb(m.base).toFixed(1)} MB`);
    }
    const [cpu] = modes;
    const size = strippedSize(PROGRAM);
    console.log(`stripped program with its assets: ${(size / 1024).toFixed(0)} KiB`);
    goal(Number((ms(cpu.ours) / ms(cpu.base)).toFixed(2)), '<=', 0.9, 'start to first painted frame against MiniBrowser, both painting on the CPU, ratio');
    goal(Number((mb(cpu.ours) / mb(cpu.base)).toFixed(2)), '<=', 1.1, 'process tree PSS against MiniBrowser, both painting on the CPU, ratio');
    goal(Number((size / 1048576).toFixed(2)), '<=', 2, 'stripped program with its assets, MB');
  } finally {
    await site.close();
    await marks.close();
    await bus.stop();
    tmp.cleanup();
  }
}

main().catch((error) => { console.error(error.message); process.exit(1); });
