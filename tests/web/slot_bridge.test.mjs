// The cartridge bridge, shell side: a probe cartridge with the real SDK, uploaded to the real
// service and run in the slot, calls every method; malformed and foreign messages go unanswered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, closedPort, openShell } from '../lib/shell.mjs';
import { repliesTo, sdk, slotFrame, uploadCart } from '../lib/slot_cart.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';
import { recordNotifications } from '../lib/web_notifications.mjs';

const web = serviceSuite({ full: true });

/** The shell with the probe cartridge uploaded and open in the slot. */
async function probeShell({ notifications = false, clipboard = false } = {}) {
  const opened = await openShell(web.browser, `${web.url}/app`, {
    api: web.url, storage: { 'qb:welcomed': '1' }, init: recordNotifications,
  });
  const permissions = [...(notifications ? ['notifications'] : []), ...(clipboard ? ['clipboard-read', 'clipboard-write'] : [])];
  if (permissions.length) await opened.context.grantPermissions(permissions, { origin: web.url });
  const id = await uploadCart(opened.page, 'Probe');
  await call(opened.page, 'openSlot', 'cloud', id);
  return { ...opened, id, frame: await slotFrame(opened.page) };
}

/** Reloads the shell, which reopens the probe from its route, and answers the new frame. */
async function reloadShell(page) {
  await page.reload();
  await page.evaluate(() => import('./app.js').then((m) => m.started));
  return slotFrame(page);
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

test('hello, synced and device-only keys: results, storage and what sync is told', async () => {
  const { page, context, frame, id } = await probeShell();
  try {
    const me = await page.evaluate(() => import('./app.js').then((m) => m.state.me.person.id));
    assert.deepEqual(await sdk(frame, 'blank.ready'), { result: {
      cartridge: { id, name: 'Probe' }, me: { id: me, name: 'Someone' }, room: null, platform: 'linux', app: false,
    } });
    assert.equal(await frame.evaluate(() => blank.room.active), false);

    // Sync's sends are held, so the set of changes it was told of stays to be read below,
    // however slowly the steps run.
    await page.route('**/v1/store/**', () => {});
    const steps = [
      ['blank.store.set("a", 1)', true],
      ['blank.store.set("b:c", { x: [1, "é"] })', true],
      ['blank.store.set("n")', true],
      ['blank.store.get("n")', null],
      ['blank.store.get("b:c")', { x: [1, 'é'] }],
      ['blank.store.get("missing")', null],
      ['blank.store.local.set("x", "device")', true],
      ['blank.store.local.get("x")', 'device'],
      ['blank.store.remove("a")', true],
      ['blank.store.get("a")', null],
      ['blank.store.local.remove("nothing")', true],
    ];
    for (const [expr, result] of steps) assert.deepEqual(await sdk(frame, expr), { result }, expr);
    assert.deepEqual((await sdk(frame, 'blank.store.keys()')).result.sort(), ['b:c', 'n']);
    assert.deepEqual(await sdk(frame, 'blank.store.local.keys()'), { result: ['x'] });
    assert.equal(await stored(page, `qb:store:${id}:b:c`), '{"x":[1,"é"]}');
    assert.equal(await stored(page, `qb:store:${id}:n`), 'null');
    assert.equal(await stored(page, `qb:local:${id}:x`), '"device"');
    // Sync hears of every synced write and removal, never of a device-only one.
    assert.deepEqual(JSON.parse(await stored(page, `qb:dirty:${id}`)).sort(), ['a', 'b:c', 'n']);

    await page.evaluate((ck) => { localStorage.setItem(`qb:store:${ck}:bad`, '{'); localStorage.setItem(`qb:local:${ck}:bad`, 'nope'); }, id);
    for (const expr of ['blank.store.get("bad")', 'blank.store.local.get("bad")']) {
      assert.deepEqual(await sdk(frame, expr), { code: 'failed', message: "The stored value of bad isn't JSON." }, expr);
    }
    // A value that has no JSON form is refused rather than stored as something else.
    assert.equal((await sdk(frame, 'blank.store.set("big", 10n)')).code, 'failed');
    assert.equal(await stored(page, `qb:store:${id}:big`), null);
  } finally { await context.close(); }
});

test('a built-in without the service: its own key as the id, "local" for the person', async () => {
  const { page, context } = await openShell(web.browser, `${web.url}/app`, {
    api: `http://127.0.0.1:${await closedPort()}`, storage: { 'qb:welcomed': '1' }, hash: '#/play/builtin/notes',
  });
  try {
    const frame = await slotFrame(page, () => window.blank !== undefined);
    assert.deepEqual(await frame.evaluate(() => blank.ready), {
      cartridge: { id: 'builtin:notes', name: 'Notes' }, me: { id: 'local', name: 'Someone' }, room: null, platform: 'linux', app: false,
    });
  } finally { await context.close(); }
});

test('notifications: the question and its memory, ids with the cartridge key, the list and its cuts', async () => {
  const { page, context, frame: first, id } = await probeShell({ notifications: true });
  try {
    // A question on screen; a second request meanwhile is refused at once.
    await first.evaluate(() => { window.asking = settle(blank.notify.now({ title: 'Hi' })); });
    await page.locator('#sheet:not([hidden])').waitFor();
    assert.equal(await page.locator('#sheet h3').textContent(), 'Probe wants to send you notifications');
    assert.equal(await page.locator('#sheet p.muted').textContent(), 'You can change this later in Me.');
    assert.deepEqual(await page.locator('#sheet .sheet-actions button').allTextContents(), ['Not now', 'Allow']);
    const denied = { code: 'denied', message: 'Notifications are off for this cartridge.' };
    assert.deepEqual(await sdk(first, 'blank.notify.now({ title: "again" })'), denied);
    await page.locator('#sheet button', { hasText: 'Not now' }).click();
    assert.deepEqual(await first.evaluate(() => window.asking), denied);
    // "Not now" holds without asking again (the call settles with nobody answering anything).
    assert.deepEqual(await sdk(first, 'blank.notify.at({ at: new Date(Date.now() + 60000), title: "t" })'), denied);
    assert.equal(await call(page, 'sheetOpen'), false);
    assert.equal(await stored(page, `qb:perm:${id}:notify`), null);

    // Until the page is loaded again; then "Allow" is kept on this device.
    let frame = await reloadShell(page);
    await frame.evaluate(() => { window.asking = settle(blank.notify.now({ title: 'T'.repeat(200), body: 'B'.repeat(600) })); });
    await page.locator('#sheet button', { hasText: 'Allow' }).click();
    assert.deepEqual(await frame.evaluate(() => window.asking), { result: { shown: true } });
    assert.equal(await stored(page, `qb:perm:${id}:notify`), 'granted');
    assert.deepEqual(await page.evaluate(() => window.shown), [{ title: 'T'.repeat(120), body: 'B'.repeat(500) }]);

    frame = await reloadShell(page);
    assert.deepEqual(await sdk(frame, 'blank.notify.now({})'), { result: { shown: true } }, 'no question once allowed');
    assert.deepEqual(await page.evaluate(() => window.shown), [{ title: 'Probe', body: '' }], 'no title: the cartridge\'s name');

    const at = new Date(Date.now() + 3600000);
    const iso = at.toISOString();
    assert.deepEqual(await sdk(frame, `blank.notify.at({ at: "${iso}", title: "${'L'.repeat(200)}", id: "x" })`), { result: { id: `${id}:x`, at: iso } });
    // The id given back names the same notification.
    assert.deepEqual(await sdk(frame, `blank.notify.at({ at: "${iso}", title: "later", id: "${id}:x" })`), { result: { id: `${id}:x`, at: iso } });
    const unnamed = (await sdk(frame, `blank.notify.at({ at: ${at.getTime()}, title: "any" })`)).result;
    assert.ok(unnamed.id.startsWith(`${id}:`) && unnamed.id.length > id.length + 8, unnamed.id);
    assert.deepEqual((await sdk(frame, 'blank.notify.list()')).result, [
      { id: `${id}:x`, at: iso, title: 'later', body: '', cart: id },
      { id: unnamed.id, at: iso, title: 'any', body: '', cart: id },
    ]);
    await page.evaluate(() => {
      const list = JSON.parse(localStorage.getItem('qb:scheduled'));
      list.push({ id: 'builtin:timer:t', at: new Date(Date.now() + 60000).toISOString(), title: 'other', body: '', cart: 'builtin:timer' });
      localStorage.setItem('qb:scheduled', JSON.stringify(list));
    });
    assert.deepEqual(await sdk(frame, 'blank.notify.cancel("x")'), { result: true });
    assert.deepEqual(await sdk(frame, 'blank.notify.cancel("builtin:timer:t")'), { result: true }, 'another cartridge\'s id is not reachable');
    assert.deepEqual(await sdk(frame, `blank.notify.cancel("${unnamed.id}")`), { result: true });
    assert.deepEqual(await sdk(frame, 'blank.notify.list()'), { result: [] });
    assert.deepEqual((await page.evaluate(() => JSON.parse(localStorage.getItem('qb:scheduled')))).map((e) => e.id), ['builtin:timer:t']);

    assert.deepEqual(await sdk(frame, 'blank.notify.at({ at: "tomorrow", title: "t" })'), { code: 'failed', message: '`at` must be an RFC 3339 time.' });
  } finally { await context.close(); }
});

test('rooms outside a room, unknown calls, share and haptic', async () => {
  const { page, context, frame } = await probeShell({ clipboard: true });
  try {
    const notInRoom = { code: 'not_in_room', message: "This cartridge isn't open in a live room." };
    for (const expr of ['blank.room.get("a")', 'blank.room.all()', 'blank.room.set("a", 1)', 'blank.room.remove("a")',
      'blank.room.people()', 'blank.room.notify({ title: "t" })', 'blank.room.remind({ at: new Date(), title: "t" })',
      'blank.room.reminders()', 'blank.room.unremind("r")', 'blank.room.invite()']) {
      assert.deepEqual(await sdk(frame, expr), notInRoom, expr);
    }
    // Making a room asks the person first; without the plan it's "coming soon", and null.
    const created = sdk(frame, 'blank.room.create()');
    await page.locator('#sheet h3', { hasText: 'Live rooms are coming soon' }).waitFor();
    await page.locator('#sheet .sheet-actions button', { hasText: 'OK' }).click();
    assert.deepEqual(await created, { result: null });

    for (const [rid, method] of [['u1', 'nope'], ['u2', 'toString'], ['u3', '__proto__'], ['u4', 'hello.extra']]) {
      await frame.evaluate(([i, m]) => raw({ quillbin: 1, id: i, method: m, params: {} }), [rid, method]);
      await frame.waitForFunction((i) => got.some((m) => m.id === i), rid);
      assert.deepEqual(await repliesTo(frame, rid), [{ quillbin: 1, id: rid, error: { code: 'unknown', message: `Unknown call ${method}.` } }], method);
    }
    // Params left out count as none.
    await frame.evaluate(() => raw({ quillbin: 1, id: 'p1', method: 'store.keys' }));
    await frame.waitForFunction(() => got.some((m) => m.id === 'p1'));
    assert.ok(Array.isArray((await repliesTo(frame, 'p1'))[0].result));

    // No share sheet here: the link is copied.
    assert.deepEqual(await sdk(frame, 'blank.share({ title: "T", text: "some text", url: "https://example.org/x" })'), { result: true });
    assert.equal(await page.locator('#toast').textContent(), 'Copied.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://example.org/x');
    assert.deepEqual(await sdk(frame, 'blank.share({ text: "only text" })'), { result: true });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'only text');

    assert.deepEqual(await sdk(frame, 'blank.haptic("heavy")'), { result: true });
    assert.deepEqual(await sdk(frame, 'blank.haptic()'), { result: true });
  } finally { await context.close(); }
});

test('only well-formed requests from the current frame are answered', async () => {
  const { page, context, frame, id } = await probeShell();
  try {
    const malformed = [
      { id: 'm1', method: 'store.set', params: { key: 'm1' } },
      { quillbin: 2, id: 'm2', method: 'store.set', params: { key: 'm2' } },
      { quillbin: '1', id: 'm3', method: 'store.set', params: { key: 'm3' } },
      { quillbin: 1, id: 0, method: 'store.set', params: { key: 'm4' } },
      { quillbin: 1, id: '', method: 'store.set', params: { key: 'm5' } },
      { quillbin: 1, method: 'store.set', params: { key: 'm6' } },
      { quillbin: 1, id: 'm7', method: ['store.set'], params: { key: 'm7' } },
      { quillbin: 1, id: 'm8', params: { key: 'm8' } },
      'store.set',
      null,
    ];
    for (const msg of malformed) await frame.evaluate((m) => raw(m), msg);

    // Other windows: the shell's own window and a frame that isn't the slot's.
    await page.evaluate(() => {
      window.postMessage({ quillbin: 1, id: 'w1', method: 'store.set', params: { key: 'w1' } }, '*');
      const stray = document.createElement('iframe');
      stray.setAttribute('sandbox', 'allow-scripts');
      stray.srcdoc = `<script>window.got = []; addEventListener('message', (e) => got.push(e.data));
        parent.postMessage({ quillbin: 1, id: 'w2', method: 'store.set', params: { key: 'w2' } }, '*');</script>`;
      stray.id = 'stray';
      document.body.append(stray);
    });
    const stray = await (await page.waitForSelector('#stray')).contentFrame();
    await stray.waitForFunction(() => Array.isArray(window.got));

    // A well-formed request after all of them: its answer comes after any they could have had.
    await frame.evaluate(() => raw({ quillbin: 1, id: 'ok', method: 'store.keys', params: {} }));
    await frame.waitForFunction(() => got.some((m) => m.id === 'ok'));
    assert.deepEqual(await frame.evaluate(() => got.filter((m) => m.id !== 1)), [{ quillbin: 1, id: 'ok', result: [] }]);
    assert.deepEqual(await stray.evaluate(() => window.got), []);
    const written = await page.evaluate((ck) => Object.keys(localStorage).filter((k) => k.startsWith(`qb:store:${ck}:`)), id);
    assert.deepEqual(written, []);
  } finally { await context.close(); }
});

test('an answer ready after its frame was replaced is dropped', async () => {
  const { page, context, frame, id } = await probeShell({ notifications: true });
  try {
    await frame.evaluate(() => raw({ quillbin: 1, id: 'old-1', method: 'notify.now', params: { title: 't' } }));
    await page.locator('#sheet:not([hidden])').waitFor();
    // The same cartridge again while the question is on screen: a new page in a new frame.
    await call(page, 'openSlot', 'cloud', id);
    const fresh = await slotFrame(page);
    await page.locator('#sheet button', { hasText: 'Allow' }).click();
    await page.waitForFunction((ck) => localStorage.getItem(`qb:perm:${ck}:notify`) === 'granted', id);
    await fresh.evaluate(() => raw({ quillbin: 1, id: 'new-1', method: 'store.keys', params: {} }));
    await fresh.waitForFunction(() => got.some((m) => m.id === 'new-1'));
    assert.deepEqual(await repliesTo(fresh, 'old-1'), []);
    assert.equal(await page.locator('#slot iframe').count(), 1);
  } finally { await context.close(); }
});

test('events: store after a sync brought changes, visible when the page shows again', async () => {
  const { page, context, frame, id } = await probeShell();
  try {
    let items = [];
    // The sync wire's answers, as the service gives them for this cartridge.
    await page.route('**/v1/store/**', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({ items: route.request().method() === 'GET' ? items : [], cursor: items.length ? 7 : 0, more: false }),
    }));
    items = [{ key: 'k', value: { from: 'phone' } }];
    await call(page, 'syncOpenSlot');
    await frame.waitForFunction(() => events.length > 0);
    assert.deepEqual(await frame.evaluate(() => events), [['store', { keys: ['k'] }]]);
    assert.deepEqual(await sdk(frame, 'blank.store.get("k")'), { result: { from: 'phone' } });
    assert.equal(await stored(page, `qb:cursor:${id}`), '7');

    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await frame.waitForFunction(() => events.length > 1);
    assert.deepEqual(await frame.evaluate(() => events[1]), ['visible', true]);
  } finally { await context.close(); }
});

test('in a room: hello names it, room calls go through its connection', async () => {
  const { page, context, id } = await probeShell();
  try {
    // The room's connection as the room features keep it: items, people and a send that the room answers.
    await page.evaluate((cid) => import('./app.js').then((m) => {
      window.sent = [];
      m.state.rooms = [{ id: 'r_test', name: 'Test room', state: 'live', members: 2, pending: 0, owner: 'p_x', cartridge_id: cid }];
      m.state.conns.set('r_test', {
        status: 'live',
        items: { a: { value: 1, v: 3, by: 'p_x', at: 'now' }, b: { value: { n: 2 }, v: 1, by: 'p_y', at: 'now' } },
        people: [{ id: 'p_x', name: 'Ada' }],
        send: async (op) => {
          window.sent.push(op);
          if (op.op === 'unremind') throw new Error("The room didn't answer.");
          return { ok: op.op };
        },
      });
    }), id);
    await call(page, 'openSlot', 'room', 'r_test');
    const frame = await slotFrame(page);
    const hello = (await sdk(frame, 'blank.ready')).result;
    assert.deepEqual([hello.cartridge, hello.room], [{ id, name: 'Test room' }, { id: 'r_test', name: 'Test room' }]);
    assert.equal(await frame.evaluate(() => blank.room.active), true);

    const steps = [
      ['blank.room.get("a")', { result: 1 }],
      ['blank.room.get("missing")', { result: null }],
      ['blank.room.get("__proto__")', { result: null }],
      ['blank.room.all()', { result: { a: 1, b: { n: 2 } } }],
      ['blank.room.people()', { result: [{ id: 'p_x', name: 'Ada' }] }],
      ['blank.room.set("a", 5)', { result: { ok: 'set' } }],
      ['blank.room.remove("b")', { result: { ok: 'del' } }],
      ['blank.room.notify({ title: "Dinner" })', { result: { ok: 'notify' } }],
      ['blank.room.remind({ at: "2030-01-01T10:00:00Z", title: "Go" })', { result: { ok: 'remind' } }],
      ['blank.room.reminders()', { result: { ok: 'reminders' } }],
      ['blank.room.unremind("r1")', { code: 'failed', message: "The room didn't answer." }],
      ['blank.room.create()', { result: { id: 'r_test' } }],
      ['blank.store.set("s", 1)', { result: true }],
    ];
    for (const [expr, want] of steps) assert.deepEqual(await sdk(frame, expr), want, expr);
    assert.deepEqual(await page.evaluate(() => window.sent), [
      { op: 'set', key: 'a', value: 5 },
      { op: 'del', key: 'b' },
      { op: 'notify', title: 'Dinner', body: '', to: 'others' },
      { op: 'remind', at: '2030-01-01T10:00:00Z', title: 'Go', body: '' },
      { op: 'reminders' },
      { op: 'unremind', id: 'r1' },
    ]);
    assert.equal(await stored(page, `qb:store:${id}:s`), '1', 'a room keeps its synced keys under its cartridge');
  } finally { await context.close(); }
});

/** Puts the keyboard's focus on a control of the cartridge's own page. */
async function focusInside(frame) {
  await frame.evaluate(() => { const b = document.createElement('button'); b.id = 'key-target'; document.body.append(b); });
  await frame.locator('#key-target').focus();
  await frame.waitForFunction(() => document.hasFocus() && document.activeElement?.id === 'key-target', null, { timeout: 10000 });
}

test('the shell\'s shortcuts pressed in a cartridge reach the shell, unless the cartridge took the key', async () => {
  const { page, context, frame } = await probeShell();
  try {
    await page.evaluate(() => {
      window.shortcuts = [];
      addEventListener('message', (e) => { if (e.data?.shortcut) window.shortcuts.push(e.data.shortcut.key); });
    });
    await frame.evaluate(() => {
      window.keep = true;
      addEventListener('keydown', (e) => { if (window.keep && e.key === 'Escape') e.preventDefault(); });
    });
    // The keys go to a control inside the cartridge: a click on the frame doesn't always give its
    // page the keys before the first press.
    await focusInside(frame);
    for (const key of ['x', 'Escape', 'Control+b']) await page.keyboard.press(key);
    await frame.evaluate(() => { window.keep = false; });
    // A key whose press takes its frame away is let go once the frame has gone: a release sent
    // to a frame while it goes may never be answered, and the test would wait on it for ever.
    await page.keyboard.down('Escape');
    await page.waitForFunction(() => import('./app.js').then((m) => m.state.slot === null));
    await page.keyboard.up('Escape');
    // Messages arrive in order: by the eject, anything sent before it had come.
    assert.deepEqual(await page.evaluate(() => window.shortcuts), ['Escape']);

    // Ctrl+2 from inside a cartridge opens the shelf's second item (the first built-in here).
    await call(page, 'openSlot', 'builtin', 'dice');
    await focusInside(await slotFrame(page, 'true'));
    await page.keyboard.down('Control');
    await page.keyboard.down('2');
    await page.waitForFunction(() => import('./app.js').then((m) => m.state.slot?.id === 'notes'));
    await page.keyboard.up('2');
    await page.keyboard.up('Control');
  } finally { await context.close(); }
});
