// Scale-out: the room fan-out load (qb_room_load) and the signed-request load (qb_load_gen)
// against one instance and against two instances on one PostgreSQL, in the same run. With two,
// each room's sockets alternate between the instances and its writer is on the first, so half
// of every room's deliveries cross through the database; the signed requests are split evenly.
// Prints each figure, the throughput ratio two/one and the p99s. Goal: two instances lose no
// more than 15 % of one's throughput and keep p99 within 1.5x. On two cores a second instance
// can't add CPU: what this measures is the cost of crossing instances. Both setups run side by
// side, measured in turns for BENCH_ROUNDS rounds; each figure is the median of its rounds and
// each ratio the median of the rounds' ratios (two measured right after one), so a moment when
// the shared machine is busy elsewhere doesn't decide it.
import { execFile, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import path from 'node:path';
import readline from 'node:readline';
import { makeClient } from '../tests/lib/client.mjs';
import { startServer } from '../tests/lib/server.mjs';
import { startPostgres } from '../tests/lib/postgres.mjs';
import { makeRooms, roomAddress } from '../tests/lib/rooms.mjs';
import { BUILD } from '../tests/lib/paths.mjs';
import { tempDir } from '../tests/lib/tmp.mjs';
import { goal } from './goal.mjs';

const SOCKETS = Number(process.env.BENCH_SOCKETS || 1000);
const PER_ROOM = 10;
const RATE = Number(process.env.BENCH_RATE || 2);
const SECONDS = Number(process.env.BENCH_SECONDS || 8);
const REQUESTS = Number(process.env.QB_BENCH_REQUESTS || 20000);
const CONNECTIONS = Number(process.env.QB_BENCH_CONNECTIONS || 8);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);
const LOAD_GEN = path.join(BUILD, 'bench/qb_load_gen');
const ROOM_LOAD = path.join(BUILD, 'bench/qb_room_load');
const progress = (text) => process.stderr.write(`  ${text}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startInstances(count, db) {
  const args = ['--db', db, '--max-connections', String(SOCKETS + 500), '--max-connections-per-address', String(SOCKETS + 500),
    '--room-max-sockets', String(PER_ROOM + 2), '--room-max-person-sockets', String(PER_ROOM + 2), '--room-requests-per-second', '100000', '--socket-queue', '4096', '--threads', '2'];
  return Promise.all(Array.from({ length: count }, () => startServer({ web: false, args })));
}

/** The fan-out phases on `rooms`, their sockets alternating between the servers; qb_room_load's figures. */
async function roomLoad(servers, rooms) {
  const lines = [];
  for (let s = 0; s < SOCKETS; s++) {
    const [r, i] = [Math.floor(s / PER_ROOM), s % PER_ROOM];
    lines.push(`${r} ${await roomAddress(rooms[r].client, servers[i % servers.length].url, rooms[r].id)}`);
  }
  const tmp = tempDir('qb-scale-');
  const file = path.join(tmp.dir, 'addresses');
  writeFileSync(file, lines.join('\n') + '\n');
  const proc = spawn(ROOM_LOAD, ['--addresses', file, '--rate', String(RATE), '--seconds', String(SECONDS)],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    return await new Promise((resolve, reject) => {
      proc.on('exit', (code) => reject(new Error(`qb_room_load exited (${code}) before its figures`)));
      readline.createInterface({ input: proc.stdout }).on('line', async (line) => {
        if (line.startsWith('open ')) {
          await sleep(1000);
          proc.stdin.write('go\n');
        } else if (line.startsWith('{')) {
          resolve(JSON.parse(line));
        }
      });
    });
  } finally {
    proc.kill('SIGKILL');
    tmp.cleanup();
  }
}

/** Signed GET /v1/me split over the servers at once: requests a second in all, the worst p99. */
async function signedLoad(servers) {
  const runs = await Promise.all(servers.map((s) => promisify(execFile)(LOAD_GEN, ['--port', String(s.port),
    '--requests', String(Math.round(REQUESTS / servers.length)), '--connections', String(Math.max(1, CONNECTIONS / servers.length))])));
  const parsed = runs.map(({ stdout }) => Object.fromEntries([...stdout.matchAll(/(\w+) ([\d.]+)/g)].map((m) => [m[1], Number(m[2])])));
  if (parsed.some((p) => p.errors > 0)) throw new Error(`signed requests failed: ${runs.map((r) => r.stdout).join(' ')}`);
  const seconds = Math.max(...parsed.map((p) => p.seconds));
  return { perSecond: parsed.reduce((n, p) => n + p.requests, 0) / seconds, p99: Math.max(...parsed.map((p) => p.p99_ms)) };
}

const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];

const pg = startPostgres();
const setups = [];
try {
  console.log(`scale-out on one PostgreSQL: rooms ${SOCKETS} sockets in rooms of ${PER_ROOM} (${RATE}/s a room, then closed loop, ${SECONDS} s a phase); ` +
    `signed GET /v1/me ${REQUESTS} over ${CONNECTIONS} connections; median of ${ROUNDS} rounds`);
  for (const [name, count] of [['one instance', 1], ['two instances', 2]]) {
    const servers = await startInstances(count, pg.database());
    setups.push({ name, servers, runs: [] });
    setups.at(-1).rooms = await makeRooms(servers[0], makeClient, Math.ceil(SOCKETS / PER_ROOM));
  }
  for (let round = 1; round <= ROUNDS; round++) {
    for (const setup of setups) {
      const rooms = await roomLoad(setup.servers, setup.rooms);
      const signed = await signedLoad(setup.servers);
      setup.runs.push({ perSecond: rooms.per_second, p50: rooms.p50_ms, p99: rooms.p99_ms, signedPerSecond: signed.perSecond, signedP99: signed.p99 });
      progress(`round ${round}, ${setup.name}: rooms p99 ${rooms.p99_ms.toFixed(2)} ms, ${Math.round(rooms.per_second)} deliveries/s; ` +
        `signed ${Math.round(signed.perSecond)}/s, p99 ${signed.p99.toFixed(2)} ms`);
    }
  }
  setups.map(({ name, runs }) => {
    const m = Object.fromEntries(Object.keys(runs[0]).map((k) => [k, median(runs.map((r) => r[k]))]));
    console.log(`${name}: rooms p50 ${m.p50.toFixed(2)} ms, p99 ${m.p99.toFixed(2)} ms at ${RATE}/s a room, ${Math.round(m.perSecond)} deliveries/s closed loop; ` +
      `signed ${Math.round(m.signedPerSecond)}/s, p99 ${m.signedP99.toFixed(2)} ms`);
  });
  const ratio = (k) => Number(median(setups[0].runs.map((r, i) => setups[1].runs[i][k] / r[k])).toFixed(2));
  console.log(`two / one: room deliveries/s ${ratio('perSecond')}x, room p99 ${ratio('p99')}x; ` +
    `signed requests/s ${ratio('signedPerSecond')}x, signed p99 ${ratio('signedP99')}x`);
  goal(ratio('perSecond'), '>=', 0.85, 'room deliveries/s, two instances against one, ratio');
  goal(ratio('p99'), '<=', 1.5, 'room p99 latency, two instances against one, ratio');
  goal(ratio('signedPerSecond'), '>=', 0.85, 'signed requests/s, two instances against one, ratio');
  goal(ratio('signedP99'), '<=', 1.5, 'signed request p99 latency, two instances against one, ratio');
} finally {
  for (const setup of setups) for (const s of setup.servers) await s.stop();
  pg.stop();
}
