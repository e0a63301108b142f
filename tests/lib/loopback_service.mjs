// A small HTTP server on loopback for page tests that need the service to answer in a way the
// real one can't be made to (a proxy's error page, an answer held back): it answers CORS the way
// the service does and keeps every request (method, request line, headers, body) it got.
import http from 'node:http';

/**
 * loopbackService(handler) → { url, seen, last(), close() }
 * handler(req, body) returns [status, contentType, text], or a promise of it.
 */
export async function loopbackService(handler) {
  const seen = [];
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
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      const [status, type, text] = await handler(req, body);
      res.writeHead(status, { ...cors(req), 'content-type': type });
      res.end(text);
    });
  });
  server.on('upgrade', (req, socket) => {
    seen.push({ method: 'WS', url: req.url, headers: req.headers, body: Buffer.alloc(0) });
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    last: () => seen[seen.length - 1],
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

/** A JSON answer for a handler. */
export const json = (status, value) => [status, 'application/json', JSON.stringify(value)];
