// The cartridge SDK (sdk/blank.js) in Chromium: stand-alone on a page of the service, and inside a
// sandboxed frame whose parent speaks the bridge envelope, as the shell does.
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { servePages } from '../lib/fixture_pages.mjs';
import { ROOT } from '../lib/paths.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const ALONE = (name) => `<!doctype html><meta charset="utf-8"><script src="blank.js"></script><title>${name}</title>`;
// Included twice on purpose: the second copy must change nothing.
const CHILD = `<!doctype html><meta charset="utf-8"><title>Child</title>
<script src="blank.js"></script><script src="blank.js"></script>
<script>window.first = window.blank; window.heard = [];</script>`;
// A stand-in for the shell's end: records requests, answers only when the test says so.
const PARENT = `<!doctype html><meta charset="utf-8"><title>Shell</title>
<iframe sandbox="allow-scripts" src="__child.html"></iframe>
<script>
  const frame = document.querySelector('iframe');
  window.requests = [];
  addEventListener('message', (ev) => { if (ev.source === frame.contentWindow) requests.push(ev.data); });
  window.send = (msg) => frame.contentWindow.postMessage(msg, '*');
  window.reply = (id, body) => send({ quillbin: 1, id, ...body });
  window.emit = (event, data) => send({ quillbin: 1, event, data });
</script>`;

// The test pages, each folder with the SDK's one source beside them.
const SDK = fs.readFileSync(path.join(ROOT, 'sdk/blank.js'));
const PAGES = {
  '/app/__sa/a/index.html': ALONE('Alpha'), '/app/__sa/a/blank.js': SDK,
  '/app/__sa/b/index.html': ALONE(''), '/app/__sa/b/blank.js': SDK,
  '/app/__sdk/__parent.html': PARENT, '/app/__sdk/__child.html': CHILD, '/app/__sdk/blank.js': SDK,
};

const web = serviceSuite({ full: true });

async function newContext() {
  const context = await web.browser.newContext();
  await servePages(context, web.url, PAGES);
  return context;
}

async function alone(path, { grant = false } = {}) {
  const context = await newContext();
  if (grant) await context.grantPermissions(['notifications'], { origin: web.url });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.shown = [];
    const Real = Notification;
    window.Notification = class extends Real {
      constructor(title, opts) { super(title, opts); window.shown.push([title, opts.body]); }
    };
  });
  await page.goto(web.url + path);
  return { page, context };
}

test('stand-alone: hello, namespaces by path, "local:" keys', async () => {
  const a = await alone('/app/__sa/a/index.html');
  const r = await a.page.evaluate(async () => {
    const hello = await blank.ready;
    await blank.store.set('k', { n: 1 });
    await blank.store.set('nothing');
    await blank.store.local.set('x', 2);
    return {
      hello, active: blank.room.active, version: blank.version, me: await blank.me(),
      k: await blank.store.get('k'), nothing: await blank.store.get('nothing'), missing: await blank.store.get('zz'),
      keys: (await blank.store.keys()).sort(), localKeys: await blank.store.local.keys(),
      sameEntry: await blank.store.get('local:x'), haptic: await blank.haptic(),
      raw: Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)]),
    };
  });
  const ns = 'quillbin:dev:/app/__sa/a/index.html:';
  assert.deepEqual(r, {
    hello: { cartridge: { id: 'dev', name: 'Alpha' }, me: { id: 'dev', name: 'You' }, room: null, platform: 'browser', standalone: true },
    active: false, version: 1, me: { id: 'dev', name: 'You' },
    k: { n: 1 }, nothing: null, missing: null, keys: ['k', 'nothing'], localKeys: ['x'], sameEntry: 2, haptic: false,
    raw: [[ns + 'k', '{"n":1}'], [ns + 'local:x', '2'], [ns + 'nothing', 'null']],
  });
  // Another page of the same server keeps apart; it has no title of its own.
  const b = await a.context.newPage();
  await b.goto(web.url + '/app/__sa/b/index.html');
  assert.deepEqual(await b.evaluate(async () => [(await blank.ready).cartridge.name, await blank.store.get('k'), await blank.store.keys()]),
    ['Cartridge', null, []]);
  await a.context.close();
});

test('stand-alone: calls that need the shell fail with "needs_shell"', async () => {
  const { page, context } = await alone('/app/__sa/a/index.html');
  const errs = await page.evaluate(() => Promise.all([
    blank.room.get('x'), blank.notify.list(), blank.room.create(), blank.room.on && blank.room.people(),
  ].map((p) => p.then(() => null, (e) => [e.code, e.message]))));
  assert.deepEqual(errs, [
    ['needs_shell', 'Open this cartridge in Quillbin to use room.get.'],
    ['needs_shell', 'Open this cartridge in Quillbin to use notify.list.'],
    ['needs_shell', 'Open this cartridge in Quillbin to use room.create.'],
    ['needs_shell', 'Open this cartridge in Quillbin to use room.people.'],
  ]);
  await context.close();
});

test('stand-alone: notifications through the browser, now and at a time', async () => {
  const { page, context } = await alone('/app/__sa/a/index.html', { grant: true });
  await page.clock.install();
  await page.reload();
  const r = await page.evaluate(async () => ({
    now: await blank.notify.now({ title: 'Now' }),
    later: await blank.notify.at({ id: 'l', at: Date.now() + 60000, title: 'Later', body: 'b' }),
    gone: await blank.notify.at({ id: 'g', at: new Date(Date.now() + 30000), title: 'Cancelled' }),
    unnamed: await blank.notify.at({ at: new Date(Date.now() - 1000).toISOString(), title: 'Past' }),
    cancel: await blank.notify.cancel('g'),
  }));
  assert.deepEqual(r.now, { shown: true });
  assert.equal(r.later.id, 'l');
  assert.match(r.later.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.match(r.unnamed.id, /^\d{13}$/);
  assert.equal(r.cancel, true);
  await page.clock.runFor(59000);
  assert.deepEqual(await page.evaluate(() => window.shown), [['Now', ''], ['Past', '']]);
  await page.clock.runFor(2000);
  assert.deepEqual(await page.evaluate(() => window.shown), [['Now', ''], ['Past', ''], ['Later', 'b']]);
  await context.close();
});

async function framed() {
  const context = await newContext();
  const page = await context.newPage();
  await page.goto(web.url + '/app/__sdk/__parent.html');
  await page.waitForFunction(() => window.requests.length >= 1);
  const child = page.frames().find((f) => f.url().endsWith('__child.html'));
  return { page, context, child, requests: () => page.evaluate(() => window.requests) };
}

test('in a frame: every call is one request in the envelope, with its params', async () => {
  const { page, context, child, requests } = await framed();
  const at = '2031-01-02T03:04:05.000Z';
  await child.evaluate((at) => {
    blank.store.set('a', { x: 1 }); blank.store.get('a'); blank.store.remove('a'); blank.store.keys();
    blank.store.local.set('l', 1); blank.store.local.keys();
    blank.notify.now({ title: 'T' });
    blank.notify.at({ at: new Date(at), title: 'T', id: 'x' });
    blank.notify.at({ at: 'tomorrow-ish', title: 'T' });
    blank.notify.cancel('x'); blank.notify.list();
    blank.room.notify({ title: 'R' }); blank.room.remind({ at: Date.parse(at), title: 'R', body: 'b' });
    blank.room.set('k', 1); blank.room.all(); blank.room.unremind('r1');
    blank.share({ title: 'S', url: 'u' }); blank.haptic(); blank.haptic('heavy');
  }, at);
  await page.waitForFunction(() => window.requests.length >= 20);
  const got = (await requests()).map(({ quillbin, id, method, params }) => [quillbin, id, method, params]);
  assert.deepEqual(got, [
    [1, 1, 'hello', {}],
    [1, 2, 'store.set', { key: 'a', value: { x: 1 } }], [1, 3, 'store.get', { key: 'a' }],
    [1, 4, 'store.remove', { key: 'a' }], [1, 5, 'store.keys', {}],
    [1, 6, 'local.set', { key: 'l', value: 1 }], [1, 7, 'local.keys', {}],
    [1, 8, 'notify.now', { title: 'T', body: '' }],
    [1, 9, 'notify.at', { at, title: 'T', body: '', id: 'x' }],
    [1, 10, 'notify.at', { at: 'tomorrow-ish', title: 'T', body: '', id: undefined }],
    [1, 11, 'notify.cancel', { id: 'x' }], [1, 12, 'notify.list', {}],
    [1, 13, 'room.notify', { title: 'R', body: '', to: 'others' }],
    [1, 14, 'room.remind', { at, title: 'R', body: 'b' }],
    [1, 15, 'room.set', { key: 'k', value: 1 }], [1, 16, 'room.all', {}], [1, 17, 'room.unremind', { id: 'r1' }],
    [1, 18, 'share', { title: 'S', text: undefined, url: 'u' }],
    [1, 19, 'haptic', { kind: 'light' }], [1, 20, 'haptic', { kind: 'heavy' }],
  ]);
  await context.close();
});

test('in a frame: replies pair by id in any order; errors reject; strays are ignored', async () => {
  const { page, context, child } = await framed();
  await child.evaluate(() => {
    window.results = {};
    const keep = (name, p) => p.then((v) => { results[name] = ['ok', v]; }, (e) => { results[name] = ['err', e.code, e.message]; });
    keep('first', blank.store.get('a'));   // id 2
    keep('second', blank.store.get('b'));  // id 3
    keep('denied', blank.notify.now({ title: 't' }));  // id 4
    keep('blank', blank.haptic());         // id 5
    keep('stray', blank.store.keys());     // id 6
  });
  await page.evaluate(() => {
    reply(3, { result: 'B' });
    reply(2, { result: null });
    reply(4, { error: { code: 'denied', message: 'Notifications are off for this cartridge.' } });
    reply(5, { error: { code: 'failed', message: '' } });
    send({ id: 6, result: ['no marker'] });
    send({ quillbin: 2, id: 6, result: ['wrong marker'] });
  });
  // A message to the frame from its own window is not the shell's.
  await child.evaluate(() => window.postMessage({ quillbin: 1, id: 6, result: ['self'] }, '*'));
  await child.waitForFunction(() => Object.keys(results).length === 4);
  await child.waitForTimeout(100);
  assert.deepEqual(await child.evaluate(() => results), {
    first: ['ok', null], second: ['ok', 'B'],
    denied: ['err', 'denied', 'Notifications are off for this cartridge.'],
    blank: ['err', 'failed', 'Failed'],
  });
  await page.evaluate(() => reply(6, { result: ['a', 'b:c'] }));
  await child.waitForFunction(() => results.stray);
  assert.deepEqual(await child.evaluate(() => results.stray), ['ok', ['a', 'b:c']]);
  await context.close();
});

test('in a frame: events reach listeners in order; on returns a remover; a throwing listener spares the rest', async () => {
  const { page, context, child } = await framed();
  const before = await child.evaluate(() => {
    const log = (name) => (d) => heard.push([name, d]);
    window.stopA = blank.on('visible', log('a'));
    blank.on('visible', () => { throw new Error('listener fault'); });
    blank.on('visible', log('b'));
    blank.store.onChange(log('store'));
    window.stopRoom = blank.room.on('change', log('room.change'));
    window.twice = log('twice');
    blank.on('visible', twice); blank.on('visible', twice);
    return { active: blank.room.active, same: window.first === window.blank };
  });
  assert.deepEqual(before, { active: false, same: true });
  await page.evaluate(() => { emit('visible', true); emit('store', { keys: ['notes'] }); emit('room.change', { ev: 'change', key: 'k' }); });
  await child.waitForFunction(() => heard.length >= 6);
  await child.evaluate(() => { stopA(); stopRoom(); blank.off('visible', twice); });
  await page.evaluate(() => { emit('visible', true); emit('room.change', { ev: 'change' }); emit('store', { keys: [] }); });
  await child.waitForFunction(() => heard.length >= 8);
  await child.waitForTimeout(50);
  assert.deepEqual(await child.evaluate(() => heard), [
    ['a', true], ['b', true], ['twice', true], ['twice', true],
    ['store', { keys: ['notes'] }], ['room.change', { ev: 'change', key: 'k' }],
    ['b', true], ['store', { keys: [] }],
  ]);
  await context.close();
});

test('in a frame: room.active turns true once hello answers with a room; one hello for two copies', async () => {
  const { page, context, child, requests } = await framed();
  assert.equal(await child.evaluate(() => blank.room.active), false);
  const hello = { cartridge: { id: 'c_abc', name: 'Dice' }, me: { id: 'p1', name: 'Ann' },
    room: { id: 'r_1', name: 'Game night' }, platform: 'linux', app: true };
  await page.evaluate((hello) => reply(1, { result: hello }), hello);
  assert.deepEqual(await child.evaluate(() => blank.ready), hello);
  assert.deepEqual(await child.evaluate(async () => [blank.room.active, await blank.me()]), [true, { id: 'p1', name: 'Ann' }]);
  assert.equal((await requests()).filter((r) => r.method === 'hello').length, 1);
  await context.close();
});
