// Clients that ask for a large answer and never read it, and the service's resident memory
// while they wait: how the tests see that a large answer is sent a piece at a time.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { waitUntil } from './wait.mjs';

/** The resident memory of process `pid`, in bytes, from /proc. */
const rss = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

/** True under AddressSanitizer, whose shadow memory and kept-back blocks count in the RSS too. */
const sanitized = (pid) => fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libasan');

/** A GET that reads the answer's head and then stops reading: { head, socket }. */
export function stalledGet(port, path) {
  const socket = net.connect(port, '127.0.0.1');
  const got = { head: '', socket };
  socket.on('data', (d) => {
    if (!got.head.includes('\r\n\r\n')) got.head += d.toString('latin1');
    if (got.head.includes('\r\n\r\n')) socket.pause();
  });
  socket.on('error', () => {});
  socket.write(`GET ${path} HTTP/1.1\r\nHost: x\r\n\r\n`);
  return got;
}

/** The status of a stalled GET's answer, 0 until its head arrived. */
export const status = (got) => Number(/^HTTP\/1\.1 (\d+)/.exec(got.head)?.[1] || 0);

/**
 * Starts `count` stalled GETs of `path` on `srv` (from startServer), checks that each gets a 200
 * and the service still answers, and that its resident memory grew by less than `limit` bytes
 * meanwhile (not checked under AddressSanitizer). The sockets close when test `t` ends.
 */
export async function assertStalledReadersHold(t, srv, path, count, limit) {
  const before = rss(srv.proc.pid);
  const readers = Array.from({ length: count }, () => stalledGet(srv.port, path));
  t.after(() => readers.forEach((r) => r.socket.destroy()));
  await waitUntil(() => readers.every((r) => status(r) > 0), `an answer to each of the ${count}`);
  assert.deepEqual(readers.map(status), readers.map(() => 200));
  assert.equal((await fetch(srv.url + '/healthz')).status, 200);
  const grown = rss(srv.proc.pid) - before;
  const mb = (bytes) => (bytes / (1 << 20)).toFixed(0);
  if (sanitized(srv.proc.pid)) {
    t.diagnostic(`the RSS bound is not checked under AddressSanitizer (it grew by ${mb(grown)} MB)`);
  } else {
    assert.ok(grown < limit, `the service grew by ${mb(grown)} MB for ${count} stalled readers`);
  }
}
