// A small HTTP server on loopback for page tests that need the service to answer in a way the
// real one can't be made to (a proxy's error page, an answer held back): it answers CORS the way
// the service does and keeps every request (method, request line, headers, body) it got.
import http from 'node:http';
import { waitUntil } from './wait.mjs';

/**
 * loopbackService(handler) → { url, seen, last(), quiet(), close() }
 * handler(req, body) returns [status, contentType, text], or a promise of it.
 */
export async function loopbackService(handler) {
  const seen = [];
  let lastAt = Date.now();
  const note = (request) => { seen.push(request); lastAt = Date.now(); };
  const cors = (req) => ({
    'access-control-allow-origin': req.headers.origin || '*',
    'access-control-allow-headers': 'content-type, x-qb-key, x-qb-time, x-qb-nonce, x-qb-sig',
    'access-control-allow-methods': 'GET, POST, DELETE, OPTIONS',
  });
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      if (req.method === 'OPTIONS') { res.writeHead(204, cors(req)); res.end(); return; }
      const body = Buffer.concat(chunks);
      note({ method: req.method, url: req.url, headers: req.headers, body });
      const [status, type, text] = await handler(req, body);
      res.writeHead(status, { ...cors(req), 'content-type': type });
      res.end(text);
    });
  });
  server.on('upgrade', (req, socket) => {
    note({ method: 'WS', url: req.url, headers: req.headers, body: Buffer.alloc(0) });
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    last: () => seen[seen.length - 1],
    /**
     * Settles once no request has come for `ms`: a request the page had in flight has landed by
     * then, so a count read afterwards can't miss one that was merely slow.
     */
    quiet: (ms = 1000) => waitUntil(() => Date.now() - lastAt >= ms, `a pause of ${ms} ms in the page's requests`, { timeout: 30000 }),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

/** A JSON answer for a handler. */
export const json = (status, value) => [status, 'application/json', JSON.stringify(value)];
