// Room fan-out: rooms of 10 sockets over real loopback connections, one writer a room.
// Phase 1 at a fixed rate: change-to-delivery latency (p50, p99) on every socket of the room.
// Phase 2 closed loop (each writer sends its next write when the last is acknowledged):
// deliveries per second. Memory: the server's resident size with every socket idle, less
// before the sockets, per socket.
// The same load, in the same run, against a minimal relay built on Node's `ws` package
// (room_relay.mjs) that keeps nothing durably; ours stores every write before it answers.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import readline from 'node:readline';
import { performance } from 'node:perf_hooks';
import WebSocket from 'ws';
import { makeClient } from '../tests/lib/client.mjs';
import { startServer } from '../tests/lib/server.mjs';
import { benchDbArgs } from './storage_choice.mjs';
import { makeRoomOwner, roomAddress } from '../tests/lib/rooms.mjs';

const SOCKETS = Number(process.env.BENCH_SOCKETS || 2000);
const PER_ROOM = 10;
const RATE = Number(process.env.BENCH_RATE || 2);  // writes a second per room in phase 1
const SECONDS = Number(process.env.BENCH_SECONDS || 8);
const ROOMS = Math.ceil(SOCKETS / PER_ROOM);
const PAD = 'x'.repeat(100);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const progress = (text) => process.stderr.write(`  ${text}\n`);

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

function quantile(values, q) {
  if (!values.length) return NaN;
  const s = Float64Array.from(values).sort();
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

/** Opens every socket; `addressOf(room, i)` answers a socket's address. Answers rooms of sockets. */
async function openAll(addressOf) {
  const rooms = [];
  for (let r = 0; r < ROOMS; r++) {
    const sockets = [];
    const opened = [];
    for (let i = 0; i < PER_ROOM && r * PER_ROOM + i < SOCKETS; i++) {
      const ws = new WebSocket(await addressOf(r, i));
      ws.on('error', () => {});
      opened.push(new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('close', (code) => reject(new Error(`a socket closed while opening (${code})`)));
      }));
      sockets.push(ws);
    }
    await Promise.all(opened);
    rooms.push(sockets);
  }
  return rooms;
}

/** Runs both phases on opened rooms; answers the figures. */
async function load(rooms) {
  const latencies = [];
  let deliveries = 0;
  let measuring = false;
  for (const sockets of rooms) {
    for (const ws of sockets) {
      ws.on('message', (data) => {
        const text = String(data);
        if (!text.startsWith('{"ev":"change"')) return;
        const m = JSON.parse(text);
        if (!measuring) return;
        deliveries++;
        if (m.value?.fixed) latencies.push(performance.now() - m.value.t);
      });
    }
  }
  const writers = rooms.map((sockets) => sockets[0]);
  let rid = 0;
  const send = (ws, fixed) => ws.send(JSON.stringify({ op: 'set', key: 'k', value: { t: performance.now(), fixed, pad: PAD }, rid: ++rid }));

  // Phase 1: each writer at RATE a second, started at spread-out moments.
  measuring = true;
  const timers = writers.map((ws, i) => setTimeout(() => {
    send(ws, true);
    timers[i] = setInterval(() => send(ws, true), 1000 / RATE);
  }, (i / writers.length) * (1000 / RATE)));
  await sleep(SECONDS * 1000);
  for (const t of timers) { clearTimeout(t); clearInterval(t); }
  measuring = false;
  await sleep(1500);
  const p50 = quantile(latencies, 0.5);
  const p99 = quantile(latencies, 0.99);
  const fixedDeliveries = deliveries;

  // Phase 2: closed loop.
  deliveries = 0;
  let running = true;
  for (const ws of writers) {
    ws.on('message', (data) => {
      const text = String(data);
      if (running && !text.startsWith('{"ev"') && JSON.parse(text).rid !== undefined) send(ws, false);
    });
  }
  measuring = true;
  const started = performance.now();
  for (const ws of writers) send(ws, false);
  await sleep(SECONDS * 1000);
  const took = (performance.now() - started) / 1000;
  running = false;
  measuring = false;
  return { p50, p99, samples: latencies.length, expected: Math.round(fixedDeliveries), perSecond: deliveries / took };
}

function closeAll(rooms) {
  for (const sockets of rooms) for (const ws of sockets) ws.terminate();
}

async function ours() {
  const srv = await startServer({ web: false, args: ['--max-connections', String(SOCKETS + 500), '--max-connections-per-address', String(SOCKETS + 500), '--room-max-sockets', String(PER_ROOM + 2),
    '--room-requests-per-second', '100000', '--socket-queue', '4096', '--threads', '2', ...benchDbArgs()] });
  try {
    const owners = [];
    const roomIds = [];
    for (let r = 0; r < ROOMS; r++) {
      if (r % 40 === 0) owners.push(await makeRoomOwner(srv, makeClient));
      const owner = owners[owners.length - 1];
      const made = r % 40 === 0 ? owner.room : (await owner.owner.call('POST', '/v1/rooms', { cartridge_id: owner.cart.id })).body;
      roomIds.push({ id: made.id, client: owner.owner });
    }
    progress(`${ROOMS} rooms made`);
    await sleep(500);
    const before = rssKb(srv.proc.pid);
    const rooms = await openAll((r) => roomAddress(roomIds[r].client, srv.url, roomIds[r].id));
    progress('sockets open');
    await sleep(1500);
    const perSocket = ((rssKb(srv.proc.pid) - before) * 1024) / SOCKETS;
    const figures = await load(rooms);
    closeAll(rooms);
    return { ...figures, perSocket };
  } finally {
    await srv.stop();
  }
}

async function relay() {
  const proc = spawn(process.execPath, [new URL('./room_relay.mjs', import.meta.url).pathname], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).on('line', (line) => {
      const m = /listening (\d+)/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    proc.on('exit', (code) => reject(new Error(`the relay exited (${code})`)));
  });
  try {
    await sleep(300);
    const before = rssKb(proc.pid);
    const rooms = await openAll((r) => `ws://127.0.0.1:${port}/room/${r}`);
    await sleep(1500);
    const perSocket = ((rssKb(proc.pid) - before) * 1024) / SOCKETS;
    const figures = await load(rooms);
    closeAll(rooms);
    return { ...figures, perSocket };
  } finally {
    proc.kill('SIGTERM');
  }
}

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const line = (name, f) => console.log(`${name}: p50 ${f.p50.toFixed(2)} ms, p99 ${f.p99.toFixed(2)} ms at ${RATE}/s a room (${f.samples} of ${f.expected} deliveries timed), ` +
  `${Math.round(f.perSecond)} deliveries/s closed loop, ${kb(f.perSocket)} per idle socket`);

console.log(`room fan-out: ${SOCKETS} sockets in ${ROOMS} rooms of ${PER_ROOM}, one writer a room, ${SECONDS} s a phase`);
const a = await ours();
line('quillbin-server', a);
const b = await relay();
line('ws relay (baseline, nothing stored)', b);
const ratio = a.perSecond / b.perSecond;
console.log(`ratio (deliveries/s, ours / relay): ${ratio.toFixed(2)}x; p99 ${a.p99 <= b.p99 ? '≤' : '>'} relay's`);
console.log(`goal 3x deliveries/s at an equal or lower p99: ${ratio >= 3 && a.p99 <= b.p99 ? 'met' : 'missed'}; ` +
  `p99 ≤ 25 ms: ${a.p99 <= 25 ? 'met' : 'missed'}; ≤ 20 KB per idle socket: ${a.perSocket <= 20 * 1024 ? 'met' : 'missed'}`);
