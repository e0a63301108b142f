// A stand-in for the service's AI: a real HTTP server on loopback speaking the OpenAI-compatible
// chat-completions form. Each call is answered by the next of the queued replies; every request
// is kept so a test can read what the service sent.
import http from 'node:http';

/**
 * startChatStandIn() → { url, requests, reply(fn), close() }. `reply(fn)` queues one answer:
 * fn(request) returns { status, body } (body an object sent as JSON, or a string sent as is),
 * optionally after a delay. Unqueued calls get status 500.
 */
export async function startChatStandIn() {
  const queue = [];
  const requests = [];
  const server = http.createServer((req, res) => {
    let text = '';
    req.on('data', (d) => { text += d; });
    req.on('end', async () => {
      const request = { path: req.url, headers: req.headers, body: JSON.parse(text || '{}') };
      requests.push(request);
      const fn = queue.shift();
      const out = fn ? await fn(request) : { status: 500, body: { error: 'nothing queued' } };
      if (res.destroyed) return;
      res.writeHead(out.status ?? 200, { 'content-type': 'application/json' });
      res.end(typeof out.body === 'string' ? out.body : JSON.stringify(out.body));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/v1/chat/completions`;
  return {
    url, requests,
    reply(fn) { queue.push(fn); },
    close() { server.closeAllConnections(); return new Promise((r) => server.close(r)); },
  };
}

/** A chat-completions answer whose message text is `content` (an object is sent as JSON text). */
export function chatAnswer(content) {
  const text = typeof content === 'string' ? content : JSON.stringify(content);
  return { status: 200, body: { id: 'chatcmpl-1', object: 'chat.completion', choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }] } };
}
