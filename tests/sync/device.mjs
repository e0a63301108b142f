// One device for the sync checker: the page's own web/sync.js and web/api.js, loaded afresh in a
// V8 context of their own (so three devices keep three keys and three sets of module state), with
// what the page gets from the browser stood in: local storage in memory, a clock and timers the
// checker moves, and fetch, which the checker can cut off or use to kill the service mid-upload.
// Signing is the page's own, on Node's WebCrypto. Needs node --experimental-vm-modules.
import vm from 'node:vm';
import fs from 'node:fs';
import path from 'node:path';
import { KeyObject, createHash, sign, webcrypto } from 'node:crypto';
import { WEB } from '../lib/paths.mjs';

const sources = new Map();
/** V8's code cache of each module, so that devices after the first skip compiling. */
const compiled = new Map();
function sourceOf(file) {
  if (!sources.has(file)) sources.set(file, fs.readFileSync(path.join(WEB, file), 'utf8'));
  return sources.get(file);
}

/** The page's local storage: the Storage interface over a Map. */
export class MemoryStorage {
  #items = new Map();
  #keys = null;
  get length() { return this.#items.size; }
  key(i) { this.#keys ??= [...this.#items.keys()]; return this.#keys[i] ?? null; }
  getItem(k) { return this.#items.has(String(k)) ? this.#items.get(String(k)) : null; }
  setItem(k, v) { if (!this.#items.has(String(k))) this.#keys = null; this.#items.set(String(k), String(v)); }
  removeItem(k) { if (this.#items.delete(String(k))) this.#keys = null; }
}

/**
 * A device talking to the service at `url`. `clock.now` is the time its Date answers.
 * `onUpload(send)` may be set by the checker: it is handed each upload of stored changes and
 * answers its response, so the checker can kill the service around it.
 * Uploads the service took are counted in `clock.acks`, for their order across devices.
 * Answers {sync, api, storage, offline, person, acks (the uploads the service took, with the person
 * they went to), flush(), idle(), log}.
 */
export async function openDevice(url, clock) {
  const storage = new MemoryStorage();
  storage.setItem('qb:api', url);
  const device = { storage, offline: false, onUpload: null, acks: [], log: [], busy: 0 };
  let waiters = [];
  // Work outside the context's own microtasks: fetches and WebCrypto. idle() waits them out.
  const track = async (work) => {
    device.busy += 1;
    try { return await work(); } finally {
      device.busy -= 1;
      if (!device.busy) { for (const w of waiters) w(); waiters = []; }
    }
  };
  const timers = new Map();
  let timerId = 0;
  const subtle = {};
  for (const name of ['generateKey', 'exportKey', 'importKey']) {
    subtle[name] = (...args) => track(() => webcrypto.subtle[name](...args));
  }
  // The two of every request, answered on the spot: the same bytes WebCrypto would give, without
  // a trip through its thread pool, which costs the checker most of its time.
  subtle.digest = async (algorithm, bytes) => {
    if (algorithm !== 'SHA-256') throw new Error(`unexpected digest ${algorithm}`);
    const hash = createHash('sha256').update(bytes).digest();
    return hash.buffer.slice(hash.byteOffset, hash.byteOffset + hash.length);
  };
  subtle.sign = async (algorithm, key, bytes) => {
    const sig = algorithm.name === 'Ed25519' ? sign(null, bytes, KeyObject.from(key)) : new Uint8Array(await webcrypto.subtle.sign(algorithm, key, bytes));
    return sig.buffer.slice(sig.byteOffset, sig.byteOffset + sig.length);
  };
  const send = async (target, init) => {
    const res = await fetch(target, init);
    return { status: res.status, body: await res.text() };
  };
  const pageFetch = (target, init) => track(async () => {
    if (device.offline) throw new TypeError('fetch failed');
    const upload = init?.method === 'POST' && /\/v1\/store\//.test(target);
    let answer;
    try {
      answer = upload && device.onUpload ? await device.onUpload(() => send(target, init)) : await send(target, init);
    } catch {
      throw new TypeError('fetch failed');
    }
    if (upload && answer.status === 200) device.acks.push({ person: device.person, order: (clock.acks = (clock.acks || 0) + 1), changes: JSON.parse(new TextDecoder().decode(init.body)).changes });
    return { ok: answer.status >= 200 && answer.status < 300, status: answer.status, text: async () => answer.body };
  });
  class DeviceDate extends Date {
    constructor(...args) { if (args.length) super(...args); else super(clock.now); }
    static now() { return clock.now; }
  }
  const context = vm.createContext({
    localStorage: storage,
    location: new URL(`${url}/app/index.html`),
    window: {},
    navigator: { userAgent: 'sync checker', maxTouchPoints: 0 },
    fetch: pageFetch,
    crypto: { subtle, getRandomValues: (a) => webcrypto.getRandomValues(a) },
    TextEncoder, TextDecoder, URL, URLSearchParams, btoa, atob,
    Date: DeviceDate,
    setTimeout: (fn, ms) => { timers.set(++timerId, fn); return timerId; },
    clearTimeout: (id) => { timers.delete(id); },
    console: { log: () => {}, warn: (...a) => device.log.push(a.join(' ')), error: (...a) => device.log.push(a.join(' ')) },
  });
  const modules = new Map();
  const load = (file) => {
    if (!modules.has(file)) {
      const module = new vm.SourceTextModule(sourceOf(file), { context, identifier: `web/${file}`, cachedData: compiled.get(file) });
      if (!compiled.has(file)) compiled.set(file, module.createCachedData());
      modules.set(file, module);
    }
    return modules.get(file);
  };
  const sync = load('sync.js');
  const api = load('api.js');
  await sync.link((specifier) => load(specifier.replace(/^\.\//, '')));
  await sync.evaluate();
  Object.assign(device, { sync: sync.namespace, api: api.namespace.api });
  device.sync.configureSync(() => true, {});
  /** Waits until nothing the device started is still under way. */
  device.idle = async () => {
    for (;;) {
      await new Promise((r) => setImmediate(r));
      if (!device.busy) return;
      await new Promise((r) => waiters.push(r));
    }
  };
  /** Runs the timers due (the debounced sends) and waits for what they started. */
  device.flush = async () => {
    while (timers.size) {
      const due = [...timers.values()];
      timers.clear();
      for (const fn of due) fn();
      await device.idle();
    }
  };
  return device;
}
