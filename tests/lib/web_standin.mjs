// A loopback server for page tests that must run before (or without) the real service:
//   /app/...          the web/ folder; config.js and api.js fall back to unsigned stand-ins
//                     (tests/lib/standin/) while the shell's own files don't exist yet
//   .../blank.js      always the SDK's one source, sdk/blank.js
//   /v1/store/{ck}    the sync wire in memory: POST {changes} (at most 100), GET ?since=
//   pages             extra fixed answers by path, for the tests' own fixture pages
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, WEB } from './paths.mjs';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };
const STANDIN = path.join(ROOT, 'tests/lib/standin');
const SDK = path.join(ROOT, 'sdk/blank.js');

/**
 * startWebStandin({ pages, pageSize }) → { url, pages, store, requests, close() }
 * `pages` maps a path ("/app/__t.html") to its HTML text; more can be added later.
 * `store.put(ck, key, value)` writes as another device would; `requests` lists the store calls.
 */
export async function startWebStandin({ pages = {}, pageSize = 500 } = {}) {
  const fixed = new Map(Object.entries(pages));
  const carts = new Map(); // ck → Map(key → { value, removed, seq })
  let seq = 0;
  const requests = [];

  const store = {
    put(ck, key, value, removed = false) {
      if (!carts.has(ck)) carts.set(ck, new Map());
      carts.get(ck).set(key, { value: removed ? undefined : value, removed, seq: ++seq });
    },
    get(ck, key) { return carts.get(ck)?.get(key); },
    keys(ck) { return [...(carts.get(ck)?.keys() || [])]; },
  };

  function answer(res, status, body) {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  }

  function storeCall(req, res, ck, url, raw) {
    if (req.method === 'POST') {
      let body;
      try { body = JSON.parse(raw); } catch { return answer(res, 400, { error: 'bad_json', message: 'The body is not JSON.' }); }
      requests.push({ method: 'POST', ck, changes: body.changes });
      if (!Array.isArray(body.changes) || body.changes.length > 100) {
        return answer(res, 400, { error: 'too_many', message: 'At most 100 changes at a time.' });
      }
      for (const c of body.changes) store.put(ck, c.key, c.value, c.removed === true);
      return answer(res, 200, { ok: true });
    }
    const since = Number(url.searchParams.get('since') || 0);
    requests.push({ method: 'GET', ck, since });
    const changed = [...(carts.get(ck) || new Map()).entries()].filter(([, e]) => e.seq > since)
      .sort((a, b) => a[1].seq - b[1].seq);
    const page = changed.slice(0, pageSize);
    const items = page.map(([key, e]) => (e.removed ? { key, removed: true } : { key, value: e.value }));
    const cursor = page.length ? page[page.length - 1][1].seq : Math.max(since, seq);
    return answer(res, 200, { items, cursor, more: changed.length > page.length });
  }

  function fileFor(p) {
    if (p.endsWith('/blank.js')) return SDK;
    if (!p.startsWith('/app/')) return null;
    const rel = path.normalize(p.slice(5)).replace(/^(\.\.[/\\])+/, '');
    const inWeb = path.join(WEB, rel);
    if (fs.existsSync(inWeb)) return fs.statSync(inWeb).isDirectory() ? path.join(inWeb, 'index.html') : inWeb;
    const standin = path.join(STANDIN, rel);
    return fs.existsSync(standin) ? standin : null;
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      const p = decodeURIComponent(url.pathname);
      const m = /^\/v1\/store\/([^/]+)$/.exec(url.pathname);
      if (m) return storeCall(req, res, decodeURIComponent(m[1]), url, Buffer.concat(chunks).toString());
      if (fixed.has(p)) {
        res.writeHead(200, { 'content-type': TYPES['.html'] });
        return res.end(fixed.get(p));
      }
      const file = fileFor(p);
      if (!file) { res.writeHead(404); return res.end('not found'); }
      fs.readFile(file, (err, data) => {
        if (err) { res.writeHead(404); res.end('not found'); return; }
        res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
        res.end(data);
      });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    pages: fixed, store, requests,
    close() { for (const s of sockets) s.destroy(); return new Promise((r) => server.close(r)); },
  };
}
