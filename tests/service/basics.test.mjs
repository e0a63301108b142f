// The service as an operator meets it: start-up errors, health, metrics, CORS, limits, stop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { SERVER_BIN } from '../lib/paths.mjs';
import { startServer } from '../lib/server.mjs';
import { tempDir } from '../lib/tmp.mjs';
import { deadline, waitUntil } from '../lib/wait.mjs';

function runFails(args) {
  const r = spawnSync(SERVER_BIN, args, { encoding: 'utf8', timeout: 10000 });
  return { code: r.status, err: r.stderr.trim(), out: r.stdout };
}

test('start-up refusals: one clear line and a non-zero exit', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const file = path.join(tmp.dir, 'not-a-folder');
  fs.writeFileSync(file, 'x');
  const srv = await startServer({ web: false });
  t.after(() => srv.stop());

  const cases = [
    { args: ['--bogus'], code: 2, line: /unknown option "--bogus"/ },
    { args: ['--listen', 'nowhere'], code: 2, line: /--listen wants HOST:PORT/ },
    { args: ['--listen'], code: 2, line: /--listen needs a value/ },
    { args: ['--max-connections', 'lots'], code: 2, line: /--max-connections wants a number/ },
    { args: ['--listen', '127.0.0.1:0', '--data', file], code: 1, line: /data folder .* is not usable: it isn't a folder/ },
    { args: ['--listen', '127.0.0.1:0', '--data', srv.data], code: 1, line: /is in use by another quillbin-server/ },
    { args: ['--listen', `127.0.0.1:${srv.port}`, '--data', path.join(tmp.dir, 'd')], code: 1, line: /can't listen on 127\.0\.0\.1:\d+: Address already in use/ },
  ];
  for (const c of cases) {
    const r = runFails(c.args);
    assert.equal(r.code, c.code, `${c.args.join(' ')}: ${r.err}`);
    assert.match(r.err.split('\n').filter((l) => l.startsWith('quillbin-server:')).join('\n'), c.line);
    assert.equal(r.err.split('\n').filter((l) => l.startsWith('quillbin-server:')).length, 1);
  }
  const help = runFails(['--help']);
  assert.equal(help.code, 0);
  assert.match(help.out, /--listen HOST:PORT/);
});

test('an empty folder is enough: healthz, metrics, the error envelope, CORS', async (t) => {
  const srv = await startServer({ web: false });
  t.after(() => srv.stop());

  const health = await fetch(`${srv.url}/healthz`, { headers: { origin: 'quillbin-app://localhost' } });
  assert.equal(health.status, 200);
  assert.deepEqual(await health.json(), { ok: true });
  assert.equal(health.headers.get('access-control-allow-origin'), 'quillbin-app://localhost');

  const pre = await fetch(`${srv.url}/v1/cartridges`, {
    method: 'OPTIONS',
    headers: { origin: 'http://127.0.0.1:9', 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type,x-qb-sig' },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers.get('access-control-allow-origin'), 'http://127.0.0.1:9');
  assert.equal(pre.headers.get('access-control-allow-headers'), 'content-type, x-qb-key, x-qb-time, x-qb-nonce, x-qb-sig');
  assert.equal(pre.headers.get('access-control-allow-methods'), 'GET, POST, DELETE, OPTIONS');

  const missing = await fetch(`${srv.url}/v1/nothing-here`, { headers: { origin: 'http://a.example' } });
  assert.equal(missing.status, 404);
  assert.equal(missing.headers.get('access-control-allow-origin'), 'http://a.example');
  const body = await missing.json();
  assert.equal(body.error, 'not_found');
  assert.equal(typeof body.message, 'string');

  const wrongMethod = await fetch(`${srv.url}/healthz`, { method: 'DELETE' });
  assert.equal(wrongMethod.status, 405);
  assert.equal((await wrongMethod.json()).error, 'method_not_allowed');

  const metrics = await (await fetch(`${srv.url}/metrics`)).text();
  assert.match(metrics, /^quillbin_http_requests_total\{route="GET \/healthz",status="200"\} 1$/m);
  assert.match(metrics, /^quillbin_http_requests_total\{route="unmatched",status="404"\} 1$/m);
  assert.match(metrics, /^quillbin_http_request_duration_seconds_count\{route="GET \/healthz"\} 1$/m);
  assert.match(metrics, /^quillbin_http_open_connections \d+$/m);
  // One log line per request: method, path, status, time.
  await srv.stop();
  assert.match(srv.log.join(''), /GET \/healthz 200 \d+\.\d+ms/);
  assert.match(srv.log.join(''), /stopping on SIGTERM/);
  assert.equal(srv.proc.exitCode, 0);
});

/** Sends raw bytes on one connection and reads until the server closes or answers fully. */
function rawExchange(port, data, { waitMs = 3000 } = {}) {
  return new Promise((resolve) => {
    const sock = net.connect(port, '127.0.0.1');
    let got = '';
    const done = () => { sock.destroy(); resolve(got); };
    sock.on('data', (d) => { got += d; });
    sock.on('end', done);
    sock.on('error', done);
    setTimeout(done, waitMs);
    sock.write(data);
  });
}

test('limits: oversized headers and bodies, the connection cap, slow requests', async (t) => {
  const srv = await startServer({ web: false, args: ['--max-connections', '3', '--request-timeout', '1'] });
  t.after(() => srv.stop());

  const big = await rawExchange(srv.port, `GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(20000)}\r\n\r\n`);
  assert.match(big, /^HTTP\/1\.1 431 /);
  assert.match(big, /"error":"headers_too_large"/);

  const json = await fetch(`${srv.url}/v1/me`, { method: 'POST', body: 'x'.repeat(70000), headers: { 'content-type': 'application/json' } });
  assert.equal(json.status, 413);
  assert.equal((await json.json()).error, 'too_large');

  // A chunked body has no declared length: it is cut off at the limit as it arrives.
  const chunked = await rawExchange(srv.port,
    'POST /v1/me HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n' + `11170\r\n${'y'.repeat(0x11170)}\r\n0\r\n\r\n`);
  assert.match(chunked, /^HTTP\/1\.1 413 /);

  // A request that never finishes arriving is dropped after the time-out, freeing its place.
  const slow = net.connect(srv.port, '127.0.0.1').resume();
  const slowClosed = new Promise((r) => slow.on('close', r));
  await new Promise((r, reject) => { slow.once('connect', r); slow.once('error', reject); });
  slow.write('GET /healthz HTTP/1.1\r\nHost: x\r\n');
  await deadline(slowClosed, 'the service to drop the connection whose request never ends');
  const after = await fetch(`${srv.url}/healthz`);
  assert.equal(after.status, 200);
});

test('limits: idle connections fill the cap, the next is answered 503 and a freed place is taken again', async (t) => {
  // A time-out far beyond the test's own pace, so on a slow day the idle connections are still
  // counted when the fourth arrives (with a short one they could be dropped first).
  const srv = await startServer({ web: false, args: ['--max-connections', '3', '--request-timeout', '120'] });
  t.after(() => srv.stop());
  // The service takes connections in the order they were made, so the three are counted
  // before the fourth arrives. Whatever they are told is read, so nothing holds back their end.
  const idle = [0, 1, 2].map(() => net.connect(srv.port, '127.0.0.1').resume());
  const closed = idle.map((s) => new Promise((r) => s.on('close', r)));
  await Promise.all(idle.map((s) => new Promise((r, reject) => { s.once('connect', r); s.once('error', reject); })));
  const fourth = await rawExchange(srv.port, 'GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n');
  assert.match(fourth, /^HTTP\/1\.1 503 /);
  assert.match(fourth, /"error":"busy"/);
  for (const s of idle) s.destroy();
  await deadline(Promise.all(closed), 'the idle connections to close');
  // The service counts a place free once it sees the close; until then a request may still be
  // refused, so ask until one is let in.
  await waitUntil(async () => (await fetch(`${srv.url}/healthz`)).status === 200, 'a place to free up');
});
