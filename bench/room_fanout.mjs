// Room fan-out: rooms of 10 sockets over real loopback connections, one writer a room.
// Phase 1 at a fixed rate: change-to-delivery latency (p50, p99) on every socket of the room.
// Phase 2 closed loop (each writer sends its next write when the last is acknowledged):
// deliveries per second. Memory: the server's resident size with every socket idle, less
// before the sockets, per socket.
// The same load, in the same run, against a minimal relay built on Node's `ws` package
// (room_relay.mjs) that keeps nothing durably; ours stores every write before it answers.
// This script makes the persons, rooms and signed addresses; the sockets themselves are
// driven by qb_room_load (room_load.cpp), a small C++ epoll program, so that the generator
// is not what limits either side. It reports its own CPU share to show that.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { makeClient } from '../tests/lib/client.mjs';
import { BUILD } from '../tests/lib/paths.mjs';
import { startServer } from '../tests/lib/server.mjs';
import { tempDir } from '../tests/lib/tmp.mjs';
import { benchDbArgs } from './storage_choice.mjs';
import { goal } from './goal.mjs';
import { makeRooms, roomAddress } from '../tests/lib/rooms.mjs';

const SOCKETS = Number(process.env.BENCH_SOCKETS || 2000);
const PER_ROOM = 10;
const RATE = Number(process.env.BENCH_RATE || 2);  // writes a second per room in phase 1
const SECONDS = Number(process.env.BENCH_SECONDS || 8);
const LOAD_THREADS = Number(process.env.BENCH_LOAD_THREADS || 1);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 2);
const ROOMS = Math.ceil(SOCKETS / PER_ROOM);
const LOAD_BIN = path.join(BUILD, 'bench/qb_room_load');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const progress = (text) => process.stderr.write(`  ${text}\n`);

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

/** The room of each socket, in rooms of PER_ROOM: [room, socket index in it]. */
function* sockets() {
  for (let s = 0; s < SOCKETS; s++) yield [Math.floor(s / PER_ROOM), s % PER_ROOM];
}

/**
 * Runs the generator on `lines` ("ROOM ADDRESS" each) against the server process `pid`:
 * measures the server's memory once every socket is open, then lets the phases run. Answers
 * the generator's figures with `perSocket` (bytes).
 */
async function load(lines, pid) {
  const tmp = tempDir('qb-fanout-');
  const file = path.join(tmp.dir, 'addresses');
  writeFileSync(file, lines.join('\n') + '\n');
  const before = rssKb(pid);
  const proc = spawn(LOAD_BIN, ['--addresses', file, '--rate', String(RATE), '--seconds', String(SECONDS),
    '--threads', String(LOAD_THREADS), '--server-pid', String(pid)], { stdio: ['pipe', 'pipe', 'inherit'], detached: true });
  try {
    let perSocket;
    const figures = await new Promise((resolve, reject) => {
      proc.on('exit', (code) => reject(new Error(`qb_room_load exited (${code}) before its figures`)));
      readline.createInterface({ input: proc.stdout }).on('line', async (line) => {
        if (line.startsWith('open ')) {
          progress(`${line.slice(5)} sockets open`);
          await sleep(1500);
          perSocket = ((rssKb(pid) - before) * 1024) / SOCKETS;
          proc.stdin.write('go\n');
        } else if (line.startsWith('{')) {
          resolve(JSON.parse(line));
        }
      });
    });
    return { ...figures, perSocket };
  } finally {
    proc.kill('SIGKILL');
    tmp.cleanup();
  }
}

async function ours() {
  const srv = await startServer({ web: false, args: ['--max-connections', String(SOCKETS + 500), '--max-connections-per-address', String(SOCKETS + 500), '--room-max-sockets', String(PER_ROOM + 2), '--room-max-person-sockets', String(PER_ROOM + 2),
    '--room-requests-per-second', '100000', '--socket-queue', '4096', '--threads', '2', ...benchDbArgs()] });
  try {
    const roomIds = await makeRooms(srv, makeClient, ROOMS);
    progress(`${ROOMS} rooms made`);
    // Signed last, each with its own nonce, well inside the service's time window.
    const lines = [];
    for (const [r] of sockets()) lines.push(`${r} ${await roomAddress(roomIds[r].client, srv.url, roomIds[r].id)}`);
    await sleep(500);
    return await load(lines, srv.proc.pid);
  } finally {
    await srv.stop();
  }
}

async function relay() {
  const proc = spawn(process.execPath, [new URL('./room_relay.mjs', import.meta.url).pathname], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const port = await new Promise((resolve, reject) => {
      readline.createInterface({ input: proc.stdout }).on('line', (line) => {
        const m = /listening (\d+)/.exec(line);
        if (m) resolve(Number(m[1]));
      });
      proc.on('exit', (code) => reject(new Error(`the relay exited (${code})`)));
    });
    await sleep(300);
    return await load([...sockets()].map(([r]) => `${r} ws://127.0.0.1:${port}/room/${r}`), proc.pid);
  } finally {
    proc.kill('SIGTERM');
  }
}

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const pct = (share) => (share < 0 ? '?' : `${Math.round(share * 100)}%`);
function report(name, f) {
  console.log(`${name}: p50 ${f.p50_ms.toFixed(2)} ms, p99 ${f.p99_ms.toFixed(2)} ms at ${RATE}/s a room (${f.samples} of ${f.expected} deliveries timed), ` +
    `${Math.round(f.per_second)} deliveries/s closed loop (${f.writes} writes), ${kb(f.perSocket)} per idle socket`);
  const phases = (t) => `${pct(t.run.fixed)} / ${pct(t.run.closed)} of a core, waiting for one ${pct(t.wait.fixed)} / ${pct(t.wait.closed)}`;
  console.log(`  fixed rate / closed loop: service ${phases(f.server_cpu)}; ` +
    `load generator (${f.threads} thread${f.threads > 1 ? 's' : ''}) ${phases(f.load_cpu)}` +
    (f.refused || f.dropped ? `; ${f.refused} writes refused, ${f.dropped} sockets closed by the service` : ''));
  console.log(`  closed loop: ${Math.round(f.per_second / f.server_cpu.run.closed)} deliveries per CPU-second of the service`);
}

/** Each side's best showing over the rounds: the highest deliveries/s, the lowest p99 and memory. */
function best(runs) {
  const low = (name) => Math.min(...runs.map((f) => f[name]));
  return { per_second: Math.max(...runs.map((f) => f.per_second)), p99_ms: low('p99_ms'), perSocket: low('perSocket'),
    load_closed: Math.max(...runs.map((f) => f.load_cpu.run.closed)) };
}

console.log(`room fan-out: ${SOCKETS} sockets in ${ROOMS} rooms of ${PER_ROOM}, one writer a room, ${SECONDS} s a phase, ${ROUNDS} round(s)`);
// The sides take turns, so that a stretch of other work on the machine doesn't fall on one side only.
const runs = { ours: [], relay: [] };
for (let round = 1; round <= ROUNDS; round++) {
  const a = await ours();
  report(`round ${round}, quillbin-server`, a);
  const b = await relay();
  report(`round ${round}, ws relay (baseline, nothing stored)`, b);
  console.log(`round ${round} ratio (deliveries/s, ours / relay): ${(a.per_second / b.per_second).toFixed(2)}x`);
  runs.ours.push(a);
  runs.relay.push(b);
}
const a = best(runs.ours);
const b = best(runs.relay);
const ratio = a.per_second / b.per_second;
console.log(`best of each side: ours ${Math.round(a.per_second)} deliveries/s, p99 ${a.p99_ms.toFixed(2)} ms, ${kb(a.perSocket)} per idle socket; ` +
  `relay ${Math.round(b.per_second)} deliveries/s, p99 ${b.p99_ms.toFixed(2)} ms`);
const round2 = (x) => Number(x.toFixed(2));
console.log(`ratio (deliveries/s, ours / relay): ${ratio.toFixed(2)}x; p99 ${a.p99_ms <= b.p99_ms ? '≤' : '>'} relay's`);
goal(round2(ratio), '>=', 3, 'room deliveries/s closed loop against the ws relay, ratio');
goal(round2(a.p99_ms / b.p99_ms), '<=', 1, 'room change-to-delivery p99 against the ws relay, ratio');
goal(round2(a.p99_ms), '<=', 25, `room change-to-delivery p99 at ${SOCKETS} sockets, ms`);
goal(round2(a.perSocket / 1024), '<=', 20, 'memory per idle room socket, KB');
if (Math.max(a.load_closed, b.load_closed) > 0.8 * LOAD_THREADS) {
  console.log(`note: the load generator was near its ${LOAD_THREADS} core(s) in a closed loop; the ratio may understate the faster side`);
}
