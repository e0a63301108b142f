// How long a cartridge's write takes to reach the same cartridge on the person's other device:
// from `blank.store.set` in the cartridge on device A to the `store` event in the cartridge on
// device B, with the shell's own timers (the 400 ms debounce before a send; the receiver pulls
// on the service's hint, and every 5000 ms as a fallback), two Chromium contexts linked to one
// person on the real service. Goal: median <= 0.7 s, p95 <= 1.2 s.
// Baseline, in the same run: the same write delivered by a signed push from one node client and
// a signed pull from another of the same person, with no timers in between.
// Writes are spaced by a random 1 to 2 s, so they land at every point of the 5 s sync cycles
// instead of always just after one.
//
// The raw latency is partly the timers' designed wait: from the write until the sender's push
// that carries it starts (the 400 ms debounce, or sooner when the sender's own sync comes
// first). What the service and the two pages add is the rest: the arrival minus the start of
// that push (the push, the hint, the receiver's pull, both pages' work; a missed hint adds the
// wait for the receiver's poll). Goal: the added part's median <= 250 ms.
import { performance } from 'node:perf_hooks';
import { launchBrowser } from '../tests/lib/browser.mjs';
import { makeClient } from '../tests/lib/client.mjs';
import { linkDevices, openDevice, openInSlot } from '../tests/lib/linked_pair.mjs';
import { startServer } from '../tests/lib/server.mjs';
import { benchDbArgs } from './storage_choice.mjs';
import { probeFiles, uploadCart } from '../tests/lib/slot_cart.mjs';
import { goal } from './goal.mjs';

const WRITES = Number(process.env.BENCH_WRITES || 20);
const DIRECT_ROUNDS = Number(process.env.BENCH_DIRECT_ROUNDS || 200);
const LIMIT_MS = 170000;
const DRAIN_MS = 20000;
const ADDED_GOAL_MS = 250;
const P50_GOAL_MS = 700;
const P95_GOAL_MS = 1200;

const enc = new TextEncoder();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The cartridge notes when each key's first `store` event arrives, on this device's clock.
const PROBE_PAGE = `<!doctype html><meta charset="utf-8"><title>Latency</title>
<script src="blank.js"></script>
<script>
window.arrived = {};
blank.store.onChange(function (change) {
  var now = Date.now();
  (change && change.keys || []).forEach(function (k) { if (!(k in arrived)) arrived[k] = now; });
});
window.write = function (key) { var at = Date.now(); blank.store.set(key, { at: at }); return at; };
blank.ready.then(function () { window.probeReady = true; });
</script>`;

function median(values) {
  const s = [...values].sort((x, y) => x - y);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}
/** Nearest-rank percentile. */
function percentile(values, p) {
  const s = [...values].sort((x, y) => x - y);
  return s[Math.max(0, Math.ceil((p / 100) * s.length) - 1)];
}

async function must(res, what) {
  if (res.status < 200 || res.status > 299) throw new Error(`${what}: ${res.status} ${res.text}`);
  return res.body;
}

/** The write as two node clients of one person deliver it: push, then pull until it shows. */
async function directRounds(service, ck) {
  const a = await makeClient(service.url);
  const b = await makeClient(service.url);
  const link = await must(await a.call('POST', '/v1/links'), 'link');
  const claim = await must(await b.call('POST', '/v1/links/claim', { code: link.code, device_name: 'Bench' }), 'claim');
  await must(await a.call('POST', `/v1/links/${claim.id}/approve`), 'approve');
  const path = `/v1/store/${encodeURIComponent(ck)}`;
  let cursor = (await must(await b.call('GET', `${path}?since=0`), 'first pull')).cursor;
  const times = [];
  for (let i = 0; i < DIRECT_ROUNDS; i++) {
    const key = `d${i}`;
    const t0 = performance.now();
    await must(await a.call('POST', path, { changes: [{ key, value: { at: Date.now() } }] }), 'push');
    for (let seen = false; !seen;) {
      const page = await must(await b.call('GET', `${path}?since=${cursor}`), 'pull');
      cursor = page.cursor;
      seen = page.items.some((item) => item.key === key);
    }
    times.push(performance.now() - t0);
  }
  return times;
}

/** The write through two linked shells with a cloud cartridge open on both. */
async function shellRounds(browser, service) {
  const a = await openDevice(browser, service);
  const b = await openDevice(browser, service);
  const files = { ...probeFiles('Latency'), 'index.html': enc.encode(PROBE_PAGE) };
  const id = await uploadCart(a.page, 'Latency', files);
  await linkDevices(a, b);
  const frameA = await openInSlot(a.page, 'cloud', id, 'window.probeReady === true');
  const frameB = await openInSlot(b.page, 'cloud', id, 'window.probeReady === true');
  // When each of the sender's pushes went out (after its signing); both pages share one clock.
  await a.page.evaluate(() => {
    const send = window.fetch;
    window.pushes = [];
    window.fetch = (input, init) => {
      if (/\/v1\/store\/[^?]*$/.test(String(input)) && init?.method === 'POST') window.pushes.push(Date.now());
      return send(input, init);
    };
  });

  const written = [];
  for (let i = 0; i < WRITES; i++) {
    const key = `w${i}`;
    written.push([key, await frameA.evaluate((k) => write(k), key)]);
    await sleep(1000 + Math.random() * 1000);
  }
  await frameB.waitForFunction((n) => Object.keys(arrived).length >= n, WRITES, { timeout: DRAIN_MS });
  const arrivals = await frameB.evaluate(() => window.arrived);
  const pushes = await a.page.evaluate(() => window.pushes);
  const times = written.map(([key, at]) => arrivals[key] - at);
  // The timers' share: from the write to the first push that starts after it.
  const designed = written.map(([key, at]) => {
    const push = pushes.find((t) => t >= at && t <= arrivals[key]);
    return push === undefined ? NaN : push - at;
  });
  if (designed.some(Number.isNaN)) throw new Error('a write arrived without a push after it: is the page\'s send path still POST /v1/store/…?');
  await a.context.close();
  await b.context.close();
  return { id, times, designed, added: times.map((t, i) => t - designed[i]) };
}

const fmt = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(1)} ms`);

async function main() {
  const service = await startServer({ args: benchDbArgs() });
  const chromium = await launchBrowser({ full: true }).catch(async (err) => { await service.stop(); throw err; });
  const watchdog = setTimeout(async () => {
    console.error(`the benchmark took longer than ${LIMIT_MS / 1000} s`);
    await chromium.close().catch(() => {});
    await service.stop().catch(() => {});
    process.exit(1);
  }, LIMIT_MS);
  try {
    const shell = await shellRounds(chromium.browser, service);
    const direct = await directRounds(service, shell.id);
    const spread = (values) => `median ${fmt(median(values))}, p95 ${fmt(percentile(values, 95))}`;
    console.log(`store.set on one device to the store event on the other, with the shell's timers (${WRITES} writes): `
      + `${spread(shell.times)}, min ${fmt(Math.min(...shell.times))}, max ${fmt(Math.max(...shell.times))}`);
    console.log(`  of which the timers' designed wait (until the push that carries it starts): ${spread(shell.designed)}`);
    console.log(`  and what the service and the pages add: ${spread(shell.added)}`);
    console.log(`the same write as a direct signed push and pull (${DIRECT_ROUNDS} writes): ${spread(direct)}`);
    goal(Math.round(median(shell.times)), '<=', P50_GOAL_MS, 'store.set to the store event on the other device, median ms');
    goal(Math.round(percentile(shell.times, 95)), '<=', P95_GOAL_MS, 'store.set to the store event on the other device, p95 ms');
    goal(Math.round(median(shell.added)), '<=', ADDED_GOAL_MS, 'what the service and the pages add to the timers\' wait, median ms');
  } finally {
    clearTimeout(watchdog);
    await chromium.close();
    await service.stop();
  }
}

main().catch((err) => { console.error(err?.stack || String(err)); process.exit(1); });
