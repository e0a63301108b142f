// A small stand-in for the shell's end of the cartridge bridge, for testing cartridges alone.
// It loads the cartridge in a frame sandboxed as the slot does and answers the envelope from an
// in-memory store. window.shell in the page lets a test act as another device and read the calls.
import { servePages } from './fixture_pages.mjs';
import { pageLoaded } from './frames.mjs';

/**
 * HTML of a page at /app/... that runs the cartridge at `src` (relative to that page).
 * With `room` ({ people, items }) the cartridge is opened in a room that this page holds in
 * memory: one person's end of it, with shell.room.fail set to make the room refuse writes.
 */
export function fakeShellPage(src, { notify = 'granted', cartKey = 'builtin:test', name = 'Test', me = { id: 'local', name: 'You' }, room = null } = {}) {
  return `<!doctype html><meta charset="utf-8"><title>Shell</title>
<style>html,body{margin:0;height:100%;overflow:hidden}iframe{display:block;border:0;width:100vw;height:100vh}</style>
<iframe sandbox="allow-scripts allow-forms allow-modals allow-popups allow-downloads" src="${src}"></iframe>
<script>
const frame = document.querySelector('iframe');
const store = new Map(), local = new Map();
const shell = window.shell = {
  calls: [], haptics: [], shares: [], scheduled: new Map(), shown: [], notify: ${JSON.stringify(notify)},
  store, local,
  /** What another device wrote, then the store event a sync would post. */
  remote(values, keys) {
    for (const [k, v] of Object.entries(values)) { if (v === undefined) store.delete(k); else store.set(k, JSON.stringify(v)); }
    shell.emit('store', { keys: keys === undefined ? Object.keys(values) : keys });
  },
  get(k) { return store.has(k) ? JSON.parse(store.get(k)) : undefined; },
  room: ${JSON.stringify(room)},
  emit(event, data) { frame.contentWindow.postMessage({ quillbin: 1, event, data }, '*'); },
};
const ck = ${JSON.stringify(cartKey)};
const fail = (code, message) => { const e = new Error(message); e.code = code; return e; };
const methods = {
  hello: async () => (await shell.helloHeld, { cartridge: { id: ck, name: ${JSON.stringify(name)} }, me: ${JSON.stringify(me)}, room: shell.room && { id: 'r_test' }, platform: 'linux', app: false }),
  'store.get': (p) => (store.has(String(p.key)) ? JSON.parse(store.get(String(p.key))) : null),
  'store.set': (p) => { store.set(String(p.key), JSON.stringify(p.value === undefined ? null : p.value)); return true; },
  'store.remove': (p) => { store.delete(String(p.key)); return true; },
  'store.keys': () => [...store.keys()],
  'store.records': () => true,
  'local.get': (p) => (local.has(String(p.key)) ? JSON.parse(local.get(String(p.key))) : null),
  'local.set': (p) => { local.set(String(p.key), JSON.stringify(p.value === undefined ? null : p.value)); return true; },
  'local.remove': (p) => { local.delete(String(p.key)); return true; },
  'local.keys': () => [...local.keys()],
  'notify.now': (p) => { if (shell.notify !== 'granted') throw fail('denied', 'Notifications are off for this cartridge.'); shell.shown.push(p); return { shown: true }; },
  'notify.at': (p) => {
    if (shell.notify !== 'granted') throw fail('denied', 'Notifications are off for this cartridge.');
    const t = Date.parse(p.at);
    if (!Number.isFinite(t)) throw fail('failed', '\`at\` must be an RFC 3339 time.');
    const id = p.id ? (String(p.id).startsWith(ck + ':') ? String(p.id) : ck + ':' + p.id) : crypto.randomUUID();
    shell.scheduled.set(id, { id, at: new Date(t).toISOString(), title: String(p.title || ${JSON.stringify(name)}).slice(0, 120), body: String(p.body || '').slice(0, 500), cart: ck });
    return { id, at: new Date(t).toISOString() };
  },
  'notify.cancel': (p) => { const id = String(p.id).startsWith(ck + ':') ? String(p.id) : ck + ':' + p.id; shell.scheduled.delete(id); return true; },
  'notify.list': () => [...shell.scheduled.values()].filter((e) => Date.parse(e.at) > Date.now()),
  share: (p) => { shell.shares.push(p); return true; },
  haptic: (p) => { shell.haptics.push(p.kind); return true; },
  'room.all': () => ({ ...shell.room.items }),
  'room.get': (p) => shell.room.items[p.key] ?? null,
  'room.people': () => shell.room.people,
  'room.set': (p) => { roomWrite(); shell.room.items[p.key] = p.value; return { ok: true }; },
  'room.remove': (p) => { roomWrite(); delete shell.room.items[p.key]; return { ok: true }; },
  'room.notify': () => ({ ok: true }),
  'room.remind': (p) => ({ id: 'rem_1', at: p.at }),
  'room.invite': () => null,
  'room.create': () => null,
};
function roomWrite() { if (shell.room.fail) throw fail('offline', shell.room.fail); }
addEventListener('message', async (ev) => {
  const m = ev.data;
  if (ev.source !== frame.contentWindow || !m || m.quillbin !== 1 || !m.id || typeof m.method !== 'string') return;
  shell.calls.push([m.method, m.params]);
  const fn = methods[m.method];
  let answer;
  if (!fn) answer = { error: { code: 'unknown', message: 'Unknown call ' + m.method + '.' } };
  else {
    try { answer = { result: await fn(m.params || {}) }; }
    catch (e) { answer = { error: { code: e.code || 'failed', message: e.message } }; }
  }
  ev.source.postMessage({ quillbin: 1, id: m.id, ...answer }, '*');
});
</script>`;
}

/**
 * openInFakeShell(browser, url, cart, options) → { context, page, frame }
 * The built-in cartridge `cart` ("notes") as the service at `url` serves it, in a fresh context
 * inside the fake shell; `frame` is the cartridge's.
 *   name, notify   as for fakeShellPage
 *   store, local   key → value, in place before the cartridge's page loads
 *   width          the window's width (it is 760 high)
 *   clock          true to install playwright's fake clock before anything runs
 *   me, room       as for fakeShellPage
 *   holdHello      true to leave the cartridge's hello unanswered until shell.answerHello()
 */
export async function openInFakeShell(browser, url, cart, {
  name, notify = 'granted', store = {}, local = {}, width = 1100, clock = false, me, room = null, holdHello = false,
} = {}) {
  const context = await browser.newContext({ viewport: { width, height: 760 } });
  const shellPage = `/app/__${cart}.html`;
  await servePages(context, url, {
    [shellPage]: fakeShellPage(`cartridges/${cart}/index.html`, { notify, cartKey: `builtin:${cart}`, name, me, room }),
  });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  await page.route(`**/cartridges/${cart}/index.html`, async (route) => {
    // Hold the cartridge until the store is seeded, so it starts from that state.
    await page.waitForFunction(() => window.shell);
    await page.evaluate(({ store, local, holdHello }) => {
      for (const [k, v] of Object.entries(store)) shell.store.set(k, JSON.stringify(v));
      for (const [k, v] of Object.entries(local)) shell.local.set(k, JSON.stringify(v));
      if (holdHello) shell.helloHeld = new Promise((resolve) => { shell.answerHello = resolve; });
    }, { store, local, holdHello });
    await route.continue();
  });
  await page.goto(url + shellPage);
  const frame = page.frames()[1];
  await pageLoaded(frame);
  return { context, page, frame };
}

/**
 * Settles once the cartridge in `frame` has handled every message the shell sent it before this
 * call, and the shell every call the cartridge made while handling them. Window messages between
 * the two arrive in order and the bridge answers in the same task, so one mark echoed behind
 * them is enough: no waiting for a time that a slow machine might overrun.
 */
export async function bridgeSettled(page, frame) {
  await frame.evaluate(() => {
    if (window.echoesMarks) return;
    window.echoesMarks = true;
    addEventListener('message', (e) => { if (e.data?.mark) parent.postMessage({ mark: e.data.mark }, '*'); });
  });
  await page.evaluate(() => new Promise((resolve) => {
    const mark = crypto.randomUUID();
    addEventListener('message', function echoed(e) {
      if (e.data?.mark === mark) { removeEventListener('message', echoed); resolve(); }
    });
    document.querySelector('iframe').contentWindow.postMessage({ mark }, '*');
  }));
}
