// A seeded random walk of three devices of one person through sync.js in Chromium and the real
// service: writes, removals, list records added, changed and deleted, offline stretches, service
// restarts (kill -9) and a device that joins late with data of its own. At the end every device
// holds the same data, and every record holds its last change (or is gone after its last
// deletion). `make test` runs one fixed seed briefly; QB_SYNC_FUZZ=N runs N random seeds instead and
// prints the seed of any failure, QB_SYNC_FUZZ_SEED=S replays one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../lib/browser.mjs';
import { startServer } from '../lib/server.mjs';
import { syncDevice, linkSyncDevices, settle } from '../lib/sync_device.mjs';
import { seededRandom } from '../lib/seeded_random.mjs';

const CK = 'builtin:fuzz';
const LIST = 'list';
const PLAIN = ['a', 'b', 'c'];
const STEPS = Number(process.env.QB_SYNC_FUZZ_STEPS || 60);
const RUNS = Number(process.env.QB_SYNC_FUZZ || 0);
const FIXED_SEED = 20261213;

let chromium;
before(async () => { chromium = await launchBrowser(); });
after(async () => { await chromium?.close(); });

/** One walk; throws with what went wrong. */
async function walk(seed) {
  const rnd = seededRandom(seed);
  let server = await startServer();
  const port = server.port;
  const data = server.data;
  const devices = [];
  // Last change of each record as the devices made it: id → {at, text} or {at, gone: true}.
  const history = new Map();
  const note = (id, change) => {
    const was = history.get(id);
    // Changes within one millisecond on two devices have no order a person could see; skip them.
    history.set(id, was && was.at === change.at ? { ...change, tie: true } : change);
  };
  try {
    for (let i = 0; i < 3; i++) {
      const d = await syncDevice(chromium.browser, server.url);
      await d.run(([ck, key]) => sync.declareRecords(ck, key), [CK, LIST]);
      d.name = `d${i}`;
      d.offline = false;
      devices.push(d);
    }
    // d0 and d1 are one person from the start; d2 writes on its own until it joins.
    await linkSyncDevices(devices[0], devices[1]);
    const online = async (d) => { d.offline = false; await d.page.unroute('**/v1/**'); };
    // Linking needs both ends to reach the service.
    const join = async () => {
      for (const d of [devices[0], devices[2]]) if (d.offline) await online(d);
      await linkSyncDevices(devices[0], devices[2]);
    };
    let joined = false;
    let serial = 0;

    for (let step = 0; step < STEPS; step++) {
      const d = rnd.pick(devices);
      const roll = rnd.next();
      if (!joined && step >= STEPS / 2) {
        await join();
        joined = true;
      } else if (roll < 0.25) {
        const id = `r${serial++}`;
        const text = `${d.name}:${id}`;
        const at = await d.run(([ck, key, rec]) => { write(ck, key, [...(read(ck, key) || []), rec]); return Date.now(); }, [CK, LIST, { id, text }]);
        note(id, { at, text });
      } else if (roll < 0.4) {
        const which = rnd.next();
        const r = await d.run(([ck, key, which, tag]) => {
          const list = read(ck, key) || [];
          if (!list.length) return null;
          const i = Math.floor(which * list.length);
          const rec = { ...list[i], text: `${list[i].text}+${tag}` };
          list[i] = rec;
          write(ck, key, list);
          return { id: rec.id, text: rec.text, at: Date.now() };
        }, [CK, LIST, which, `${d.name}.${step}`]);
        if (r) note(r.id, { at: r.at, text: r.text });
      } else if (roll < 0.5) {
        const which = rnd.next();
        const r = await d.run(([ck, key, which]) => {
          const list = read(ck, key) || [];
          if (!list.length) return null;
          const [gone] = list.splice(Math.floor(which * list.length), 1);
          write(ck, key, list);
          return { id: gone.id, at: Date.now() };
        }, [CK, LIST, which]);
        if (r) note(r.id, { at: r.at, gone: true });
      } else if (roll < 0.62) {
        await d.run(([ck, key, v]) => write(ck, key, v), [CK, rnd.pick(PLAIN), `${d.name}.${step}`]);
      } else if (roll < 0.66) {
        await d.run(([ck, key]) => erase(ck, key), [CK, rnd.pick(PLAIN)]);
      } else if (roll < 0.76) {
        d.offline = !d.offline;
        if (d.offline) await d.page.route('**/v1/**', (route) => route.abort());
        else await d.page.unroute('**/v1/**');
      } else if (roll < 0.8) {
        await server.kill();
        server = await startServer({ data, args: ['--listen', `127.0.0.1:${port}`] });
      } else if (roll < 0.9) {
        await d.run((ck) => sync.sync(ck), CK);
      } else {
        await d.page.waitForTimeout(rnd.int(500)); // debounced sends go out meanwhile
      }
    }
    if (!joined) await join();
    for (const d of devices) if (d.offline) await online(d);
    await settle(devices, CK, 12);

    const states = [];
    for (const d of devices) {
      states.push(await d.run(([ck, keys]) => Object.fromEntries(keys.map((k) => [k, localStorage.getItem(sync.storeKey(ck, k))])), [CK, [LIST, ...PLAIN]]));
    }
    const byId = (text) => new Map((JSON.parse(text) || []).map((r) => [r.id, r]));
    for (const [i, s] of states.entries()) {
      for (const key of PLAIN) assert.equal(s[key], states[0][key], `${key} differs on d${i}`);
      assert.deepEqual([...byId(s[LIST])].sort(), [...byId(states[0][LIST])].sort(), `the list differs on d${i}`);
    }
    const list = byId(states[0][LIST]);
    for (const [id, last] of history) {
      if (last.tie) continue;
      if (last.gone) assert.ok(!list.has(id), `${id} was deleted last but is there`);
      else assert.equal(list.get(id)?.text, last.text, `${id} lost its last change`);
    }
  } finally {
    for (const d of devices) await d.close();
    await server.stop();
  }
}

test('three devices converge and keep every last change', { timeout: RUNS ? Infinity : 240000 }, async () => {
  if (!RUNS) {
    await walk(Number(process.env.QB_SYNC_FUZZ_SEED || FIXED_SEED));
    return;
  }
  for (let i = 0; i < RUNS; i++) {
    const seed = Math.floor(Math.random() * 2 ** 31);
    try {
      await walk(seed);
    } catch (err) {
      console.error(`sync fuzz failed with seed ${seed}: replay with QB_SYNC_FUZZ_SEED=${seed}`);
      throw err;
    }
  }
});
