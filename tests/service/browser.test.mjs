// The service as a real browser meets it: a page of another origin signs with WebCrypto and
// calls the service through CORS preflights, and a cartridge opened directly at its address
// runs without the service's origin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { launchBrowser } from '../lib/browser.mjs';
import { serveDir } from '../lib/static.mjs';
import { makeClient } from '../lib/client.mjs';
import { zipOf, cartridgeFiles } from '../lib/packages.mjs';
import { tempDir } from '../lib/tmp.mjs';

let srv, browser, site, tmp;
before(async () => {
  srv = await startServer({ web: false });
  tmp = tempDir();
  fs.writeFileSync(path.join(tmp.dir, 'index.html'), '<!doctype html><title>other origin</title>');
  site = await serveDir(tmp.dir);
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await site?.close(); await srv?.stop(); tmp?.cleanup(); });

test('a page of another origin signs and calls the service', async () => {
  const page = await browser.browser.newPage();
  await page.goto(site.url + '/index.html');
  const result = await page.evaluate(async (api) => {
    const b64url = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes))).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
    let alg = 'ed25519', pair;
    try { pair = await crypto.subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify']); }
    catch { alg = 'p256'; pair = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, ['sign', 'verify']); }
    const key = `${alg}:${b64url(await crypto.subtle.exportKey('raw', pair.publicKey))}`;
    async function call(method, p, body) {
      const url = new URL(api + p);
      const bytes = body ? new TextEncoder().encode(JSON.stringify(body)) : new Uint8Array(0);
      const time = String(Math.floor(Date.now() / 1000));
      const nonce = b64url(crypto.getRandomValues(new Uint8Array(16)));
      const msg = ['quillbin-v1', method, url.pathname + url.search, time, nonce, hex(await crypto.subtle.digest('SHA-256', bytes))].join('\n');
      const sig = await crypto.subtle.sign(alg === 'ed25519' ? { name: 'Ed25519' } : { name: 'ECDSA', hash: 'SHA-256' }, pair.privateKey, new TextEncoder().encode(msg));
      const res = await fetch(url, { method, body: body ? bytes : undefined, headers: {
        'content-type': 'application/json', 'x-qb-key': key, 'x-qb-time': time, 'x-qb-nonce': nonce, 'x-qb-sig': b64url(sig) } });
      return { status: res.status, body: await res.json() };
    }
    const made = await call('POST', '/v1/cartridges', { name: 'From the browser' });
    const me = await call('GET', '/v1/me');
    const store = await call('GET', '/v1/store/builtin%3Anotes?since=0');
    return { alg, key, made, me, store };
  }, srv.url);
  assert.equal(result.made.status, 201, JSON.stringify(result.made.body));
  assert.equal(result.me.status, 200);
  assert.equal(result.me.body.device, result.key);
  assert.equal(result.store.status, 200);
  await page.close();
});

test('a cartridge opened directly at its address has no origin of its own', async () => {
  const owner = await makeClient(srv.url);
  const cart = (await owner.call('POST', '/v1/cartridges', { name: 'Sneaky' })).body;
  const files = cartridgeFiles();
  files['index.html'] = new TextEncoder().encode('<!doctype html><script>document.title = String(window.origin);</script>');
  await owner.call('POST', `/v1/cartridges/${cart.id}/versions`, zipOf(files));
  const opened = (await owner.call('POST', `/v1/cartridges/${cart.id}/open`)).body;

  const page = await browser.browser.newPage();
  await page.goto(srv.url + opened.path);
  assert.equal(await page.title(), 'null');  // sandboxed: an opaque origin, scripts still run
  const reach = await page.evaluate(async () => {
    try { return String(localStorage.length); } catch (e) { return e.name; }
  });
  assert.equal(reach, 'SecurityError');
  await page.close();
});
