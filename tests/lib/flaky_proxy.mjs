// A TCP proxy of a test's own that puts what a kernel without netem can't between clients and
// a service: delay with jitter (each direction keeps its bytes in order, as TCP does: a chunk
// leaves no earlier than the one before it), stalls (nothing moves for a while, and then all
// of it does), and connection resets (both ends get a RST, as when a NAT or a Wi-Fi change
// drops a flow).
import net from 'node:net';

/**
 * flakyProxy(host, port) → { url, set({ delay, jitter }), stall(ms), reset(share),
 * close() }. `url` is http://127.0.0.1:PORT; `reset(share)` resets that share (0-1) of the open
 * connections, picked at random, and answers how many.
 */
export async function flakyProxy(host, port) {
  const pairs = new Set();
  let delay = 0, jitter = 0, stallUntil = 0;

  const server = net.createServer({ allowHalfOpen: true }, (client) => {
    const upstream = net.connect({ host, port, allowHalfOpen: true });
    const pair = { client, upstream };
    pairs.add(pair);
    const reset = () => {
      pairs.delete(pair);
      for (const s of [client, upstream]) if (!s.destroyed) s.resetAndDestroy();
    };
    relay(client, upstream, reset);
    relay(upstream, client, reset);
    const closed = () => { if (client.destroyed && upstream.destroyed) pairs.delete(pair); };
    client.on('close', closed);
    upstream.on('close', closed);
    pair.reset = reset;
  });

  // One queue and one timer a direction: timers due at the same moment needn't fire in the
  // order they were set, and bytes must not overtake each other.
  function relay(from, to, reset) {
    const queue = [];
    let timer = null;
    let last = 0;  // when the newest chunk leaves
    const pump = () => {
      timer = null;
      const now = Date.now();
      if (now >= stallUntil) while (queue.length && queue[0].at <= now) queue.shift().run();
      if (queue.length) timer = setTimeout(pump, Math.max(queue[0].at, stallUntil) - now);
    };
    const later = (run) => {
      last = Math.max(last, Date.now() + delay + Math.random() * jitter);
      queue.push({ at: last, run });
      if (!timer) pump();
    };
    from.on('data', (chunk) => later(() => { if (!to.destroyed) to.write(chunk); }));
    from.on('end', () => later(() => { if (!to.destroyed) to.end(); }));
    // A reset or an error on one side reaches the other as a reset.
    from.on('error', () => later(reset));
  }

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    set(opts) { ({ delay = 0, jitter = 0 } = opts); },
    stall(ms) { stallUntil = Date.now() + ms; },
    reset(share = 1) {
      let n = 0;
      for (const pair of [...pairs]) if (Math.random() < share) { pair.reset(); n++; }
      return n;
    },
    close() {
      for (const pair of [...pairs]) pair.reset();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
