// The device key, request signing and the service address: api.js and config.js in Chromium,
// their requests checked on a loopback HTTP server and their signatures verified here with WebCrypto.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { json, loopbackService } from '../lib/loopback_service.mjs';
import { offlineShellSuite } from '../lib/page_suite.mjs';
import { waitUntil } from '../lib/wait.mjs';

const { subtle } = webcrypto;
const web = offlineShellSuite();
let service;

/** Answers the way a service or the proxy in front of it can. */
const ANSWERS = {
  '/v1/bad-gateway': [502, 'text/html', '<html><body>Bad Gateway</body></html>'],
  '/v1/empty': [200, 'application/json', ''],
  '/v1/refuse': json(403, { error: 'forbidden', message: 'Not yours.' }),
  '/v1/bare': json(404, { error: 'not_found' }),
  '/v1/cartridges/c_here/open': json(200, { path: '/files/c_here/index.html?sig=1' }),
  '/v1/cartridges/c_cdn/open': json(200, { url: 'https://files.example/c_cdn/index.html' }),
};
const recordingServer = () => loopbackService((req) => ANSWERS[new URL(req.url, 'http://x').pathname] || json(200, { ok: true }));

before(async () => { service = await recordingServer(); });
after(async () => { await service?.close(); });

/** A page of the shell's origin that loads only the modules under test (not the shell itself). */
async function modulePage({ api = service.url, init = null, context = null } = {}) {
  const ctx = context || await web.browser.newContext();
  const page = await ctx.newPage();
  if (init) await page.addInitScript(init[0], init[1]);
  const query = api === null ? '' : `?api=${encodeURIComponent(api)}`;
  await page.goto(`${web.site}/cartridges/index.json${query}`);
  return { page, context: ctx };
}

const inApi = (page, fn, arg) => page.evaluate(async ([src, a]) => {
  const m = await import('/api.js');
  return new Function('m', 'arg', `return (${src})(m, arg);`)(m, a);
}, [fn.toString(), arg]);

const fromB64url = (s) => Buffer.from(s.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
const sha256hex = async (bytes) => Buffer.from(await subtle.digest('SHA-256', bytes)).toString('hex');

/** Checks a request's signature the way the service does: over the request line's path and query. */
async function verifySigned({ method, path, key, time, nonce, sig, body }) {
  const [alg, raw] = key.split(':');
  const algorithm = alg === 'ed25519' ? { name: 'Ed25519' } : { name: 'ECDSA', namedCurve: 'P-256' };
  const publicKey = await subtle.importKey('raw', fromB64url(raw), algorithm, false, ['verify']);
  const message = ['quillbin-v1', method, path, time, nonce, await sha256hex(body)].join('\n');
  const params = alg === 'ed25519' ? { name: 'Ed25519' } : { name: 'ECDSA', hash: 'SHA-256' };
  return subtle.verify(params, publicKey, fromB64url(sig), Buffer.from(message));
}

function signedOf(request) {
  const h = request.headers;
  return { method: request.method, path: request.url, key: h['x-qb-key'], time: h['x-qb-time'], nonce: h['x-qb-nonce'], sig: h['x-qb-sig'], body: request.body };
}

/** An engine without Ed25519, which falls back to ECDSA P-256. */
function noEd25519() {
  const generate = crypto.subtle.generateKey.bind(crypto.subtle);
  crypto.subtle.generateKey = (alg, ...rest) => (alg?.name === 'Ed25519' ? Promise.reject(new Error('no Ed25519')) : generate(alg, ...rest));
}

test('signed calls verify with the device key, for both algorithms', async () => {
  const requests = [
    { call: ['GET', '/v1/echo/builtin%3Anotes?since=0'], path: '/v1/echo/builtin%3Anotes?since=0', type: 'application/json', body: '' },
    { call: ['GET', '/v1/echo/a b?q=ü'], path: '/v1/echo/a%20b?q=%C3%BC', type: 'application/json', body: '' },
    { call: ['POST', '/v1/echo', { name: 'Ada', left_out: '__undefined__' }], path: '/v1/echo', type: 'application/json', body: '{"name":"Ada"}' },
    { call: ['POST', '/v1/echo/zip', '__bytes__'], path: '/v1/echo/zip', type: 'application/zip', body: 'PK\u0003\u0004' },
    { call: ['POST', '/v1/echo/text', { a: 1 }, 'text/plain'], path: '/v1/echo/text', type: 'text/plain', body: '{"a":1}' },
  ];
  for (const [alg, init, keyLength] of [['ed25519', null, 51], ['p256', [noEd25519], 92]]) {
    const { page, context } = await modulePage({ init });
    try {
      for (const r of requests) {
        await inApi(page, async (m, [method, path, body, type]) => {
          if (body && body.left_out) body.left_out = undefined;
          if (body === '__bytes__') body = new Uint8Array([80, 75, 3, 4]);
          return m.api(method, path, body, type);
        }, r.call);
        const got = service.last();
        const signed = signedOf(got);
        const label = `${alg} ${r.call[0]} ${r.call[1]}`;
        assert.equal(got.url, r.path, label);
        assert.equal(got.headers['content-type'], r.type, label);
        assert.equal(got.body.toString('latin1'), r.body, label);
        assert.ok(signed.key.startsWith(`${alg}:`) && signed.key.length === keyLength, `${label}: ${signed.key}`);
        assert.match(signed.nonce, /^[A-Za-z0-9_-]{22}$/, label);
        assert.match(signed.sig, /^[A-Za-z0-9_-]{86}$/, label);
        assert.ok(Math.abs(Number(signed.time) - Date.now() / 1000) < 120, label);
        assert.equal(await verifySigned(signed), true, label);
        assert.equal(await verifySigned({ ...signed, path: `${signed.path}x` }), false, `${label}: bound to its path`);
      }
      const nonces = service.seen.slice(-requests.length).map((s) => s.headers['x-qb-nonce']);
      assert.equal(new Set(nonces).size, nonces.length, 'a fresh nonce for every request');
    } finally { await context.close(); }
  }
});

test('failed calls become ApiError with the status, the code and a message to show', async () => {
  const cases = [
    { api: web.offline, path: '/v1/me', want: { status: 0, code: 'offline', message: "Can't reach Quillbin. Check the connection." } },
    { api: service.url, path: '/v1/bad-gateway', want: { status: 502, code: 'error', message: 'Request failed (502).' } },
    { api: service.url, path: '/v1/refuse', want: { status: 403, code: 'forbidden', message: 'Not yours.' } },
    { api: service.url, path: '/v1/bare', want: { status: 404, code: 'not_found', message: 'Request failed (404).' } },
    { api: service.url, path: '/v1/empty', want: { result: {} } },
  ];
  for (const c of cases) {
    const { page, context } = await modulePage({ api: c.api });
    try {
      const got = await inApi(page, (m, path) => m.api('GET', path).then(
        (result) => ({ result }),
        (err) => ({ status: err.status, code: err.code, message: err.message, apiError: err instanceof m.ApiError && err instanceof Error }),
      ), c.path);
      if ('result' in c.want) assert.deepEqual(got, c.want, c.path);
      else assert.deepEqual(got, { ...c.want, apiError: true }, c.path);
    } finally { await context.close(); }
  }
});

test('the room socket is signed without its query; cartUrl and shareUrl', async () => {
  const { page, context } = await modulePage();
  try {
    const wsUrl = await inApi(page, (m) => m.roomSocket('r_abc').then((ws) => ws.url));
    await waitUntil(() => service.last()?.method === 'WS', 'the room socket to reach the service');
    const got = service.last();
    assert.ok(wsUrl.startsWith(`${service.url.replace('http', 'ws')}/v1/rooms/r_abc/ws?qb_key=`), wsUrl);
    const url = new URL(got.url, 'http://x');
    assert.deepEqual([...url.searchParams.keys()], ['qb_key', 'qb_time', 'qb_nonce', 'qb_sig']);
    assert.match(got.url, /qb_key=(ed25519|p256)%3A/);
    const q = url.searchParams;
    const signed = { method: 'GET', path: '/v1/rooms/r_abc/ws', key: q.get('qb_key'), time: q.get('qb_time'), nonce: q.get('qb_nonce'), sig: q.get('qb_sig'), body: Buffer.alloc(0) };
    assert.equal(await verifySigned(signed), true);

    const opened = await inApi(page, (m) => Promise.all([m.cartUrl('c_here'), m.cartUrl('c_cdn', 3)]));
    assert.deepEqual(opened, [`${service.url}/files/c_here/index.html?sig=1`, 'https://files.example/c_cdn/index.html']);
    // The two openings run at once, so they may reach the service in either order.
    const opens = service.seen.filter((s) => s.url.endsWith('/open')).slice(-2);
    const plain = opens.find((s) => s.url.includes('c_here'));
    const draft = opens.find((s) => s.url.includes('c_cdn'));
    assert.deepEqual([plain.method, plain.body.toString(), plain.headers['content-type']], ['POST', '', 'application/json']);
    assert.equal(draft.body.toString(), '{"version":3}');
    assert.equal(await inApi(page, (m) => m.shareUrl('c_abc')), `${service.url}/s/c_abc`);
  } finally { await context.close(); }
});

/** A store that refuses key objects, as an engine whose keychain is out of reach does. */
function refuseKeyObjects() {
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (value, ...rest) {
    if (value && value.privateKey instanceof CryptoKey) throw new DOMException('key objects cannot be stored', 'DataCloneError');
    return put.call(this, value, ...rest);
  };
}

/** A store whose first write never finishes: the second opening of the page's first run never answers. */
function stallFirstWrite() {
  if (sessionStorage.getItem('stalled')) return;
  const open = IDBFactory.prototype.open;
  let count = 0;
  IDBFactory.prototype.open = function (...args) {
    count += 1;
    if (count !== 2) return open.apply(this, args);
    sessionStorage.setItem('stalled', '1');
    return {};
  };
}

async function storedRecord(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open('quillbin', 1);
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const get = req.result.transaction('kv').objectStore('kv').get('identity');
      get.onsuccess = () => {
        const r = get.result;
        req.result.close();
        resolve(r ? { key: r.key, alg: r.alg, storage: r.storage ?? null, jwk: !!r.jwk, privateKey: r.privateKey ? { type: r.privateKey.constructor.name, extractable: r.privateKey.extractable, usages: r.privateKey.usages } : null } : null);
      };
    };
  }));
}

test('a store that refuses or stalls key objects keeps the fallback form, and the same key comes back', async () => {
  for (const [name, init] of [['refused', refuseKeyObjects], ['stalled', stallFirstWrite]]) {
    const { page, context } = await modulePage({ init: [init] });
    try {
      const made = await inApi(page, (m) => m.getIdentity().then((id) => ({ key: id.key, usable: id.privateKey instanceof CryptoKey })));
      assert.equal(made.usable, true, name);
      const stored = await storedRecord(page);
      assert.deepEqual({ ...stored, key: undefined }, { key: undefined, alg: 'ed25519', storage: 'jwk', jwk: true, privateKey: null }, name);
      assert.equal(stored.key, made.key, name);
      await page.reload();
      const again = await inApi(page, (m) => m.api('GET', '/v1/echo/again').then(() => m.getIdentity()).then((id) => id.key));
      assert.equal(again, made.key, `${name}: the next start loads the same key`);
      assert.equal(await verifySigned(signedOf(service.last())), true, name);
    } finally { await context.close(); }
  }
});

test('the key: made once, stored locked, fingerprinted, and forgotten', async () => {
  const { page, context } = await modulePage();
  try {
    assert.equal(await inApi(page, (m) => m.hasIdentity()), false, 'a new device has no key');
    const keys = await inApi(page, (m) => Promise.all([m.getIdentity(), m.getIdentity()]).then((ids) => ids.map((id) => id.key)));
    assert.equal(keys[0], keys[1], 'overlapping first calls share one key');
    assert.equal(await inApi(page, (m) => m.hasIdentity()), true);
    const stored = await storedRecord(page);
    assert.deepEqual(stored.privateKey, { type: 'CryptoKey', extractable: false, usages: ['sign'] });
    assert.equal(stored.storage, null);
    const print = await inApi(page, (m) => m.fingerprint());
    const digits = (await sha256hex(Buffer.from(keys[0]))).slice(0, 8).toUpperCase();
    assert.equal(print, `${digits.slice(0, 4)}-${digits.slice(4)}`);
    await inApi(page, (m) => m.forgetIdentity());
    assert.equal(await inApi(page, (m) => m.hasIdentity()), false);
    assert.equal(await storedRecord(page), null);
    const fresh = await inApi(page, (m) => m.getIdentity().then((id) => id.key));
    assert.notEqual(fresh, keys[0], 'a new person');
  } finally { await context.close(); }
});

test('the base address: the ?api= override, remembered until storage is cleared', async () => {
  const cases = [
    // [given api parameters, one page load each, in order], the API_BASE of each load, what qb:api holds at the end
    { loads: ['http://127.0.0.1:9/'], bases: ['http://127.0.0.1:9'], stored: 'http://127.0.0.1:9/' },
    { loads: ['http://h.example//'], bases: ['http://h.example/'], stored: 'http://h.example//' },
    { loads: [null], bases: ['http://localhost:8790'], stored: null },
    { loads: ['https://q.example', null, ''], bases: ['https://q.example', 'https://q.example', 'https://q.example'], stored: 'https://q.example' },
    { loads: ['https://a.example', 'https://b.example/base/'], bases: ['https://a.example', 'https://b.example/base'], stored: 'https://b.example/base/' },
  ];
  for (const c of cases) {
    const context = await web.browser.newContext();
    try {
      for (const [i, api] of c.loads.entries()) {
        const { page } = await modulePage({ api, context });
        const base = await page.evaluate(() => import('/config.js').then((m) => m.API_BASE));
        assert.equal(base, c.bases[i], `${JSON.stringify(c.loads)} load ${i}`);
        if (i === c.loads.length - 1) assert.equal(await page.evaluate(() => localStorage.getItem('qb:api')), c.stored);
        await page.close();
      }
    } finally { await context.close(); }
  }
});

test('the platform from the user agent, and the signed path under a base with a path', async () => {
  const agents = [
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 0, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 5, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 0, 'macos'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 5, 'android'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 0, 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 0, 'linux'],
    ['Mozilla/5.0 (PlayStation 5)', 0, 'web'],
  ];
  for (const [userAgent, touch, want] of agents) {
    const context = await web.browser.newContext({ userAgent });
    try {
      const init = [(n) => Object.defineProperty(Navigator.prototype, 'maxTouchPoints', { get: () => n }), touch];
      const { page } = await modulePage({ context, init });
      assert.equal(await page.evaluate(() => import('/config.js').then((m) => m.PLATFORM)), want, userAgent);
    } finally { await context.close(); }
  }
  const { page, context } = await modulePage({ api: `${service.url}/base/` });
  try {
    await inApi(page, (m) => m.api('GET', '/v1/echo?x=1'));
    const got = service.last();
    assert.equal(got.url, '/base/v1/echo?x=1');
    assert.equal(await verifySigned(signedOf(got)), true, 'the base address\'s own path is signed too');
  } finally { await context.close(); }
});
