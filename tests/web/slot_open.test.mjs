// The slot against the real service: opening the three kinds, the race of openings against the
// wait for sync, the frame's sandbox, the removal statement, the menu, Reload and Remove.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { call, openShell } from '../lib/shell.mjs';
import { slotFrame, uploadCart } from '../lib/slot_cart.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const SANDBOX = 'allow-scripts allow-forms allow-modals allow-popups allow-downloads';
const ALLOW = 'camera; microphone; geolocation; clipboard-write; fullscreen';

const web = serviceSuite();

function shell(options = {}) {
  return openShell(web.browser, `${web.url}/app`, {
    api: web.url, ...options, storage: { 'qb:welcomed': '1', ...options.storage },
  });
}

/** Holds every sync fetch of the page for good: each opening then waits its full time. */
function holdSync(page) {
  return page.route('**/v1/store/**', () => {});
}

/** What the slot shows: its frames, strip and the page's title and edges. */
function slotScreen(page) {
  return page.evaluate(() => {
    const slot = document.getElementById('slot');
    return {
      shown: !slot.hidden,
      frames: [...slot.querySelectorAll('.frame-wrap iframe')].map((f) => ({
        src: f.getAttribute('src'), sandbox: f.getAttribute('sandbox'), allow: f.getAttribute('allow'), title: f.getAttribute('title'),
      })),
      name: slot.querySelector('.name').textContent,
      roomState: slot.querySelector('.room-state').textContent,
      share: !slot.querySelector('.share-btn').hidden,
      edit: !slot.querySelector('.edit-btn').hidden,
      title: document.title,
      hash: location.hash,
      edges: [document.documentElement.style.backgroundColor, document.body.style.backgroundColor],
    };
  });
}

/** Opens the slot's menu and answers its rows as [title, grey line]. */
async function menuRows(page) {
  await page.locator('#slot .more-btn').click();
  await page.locator('#sheet:not([hidden])').waitFor();
  return page.locator('#sheet [data-i-act]').evaluateAll((rows) => rows.map((r) => [
    r.dataset.iAct, r.querySelector('.n').textContent, r.querySelector('.m')?.textContent ?? '']));
}

test('each kind opens in a frame with the fixed sandbox, strip, title and page edges', async () => {
  const { page, context, errors } = await shell({
    // The desktop's window service refuses the colour; that must change nothing.
    init: () => {
      window.windowColours = [];
      window.quillbinNative = { window: { getCurrentWindow: () => ({
        setBackgroundColor: (c) => { window.windowColours.push(c); return Promise.reject(new Error('window.set_background_color not allowed')); },
      }) } };
    },
  });
  try {
    const id = await uploadCart(page, 'Probe');
    const used = [];
    page.on('request', (r) => { if (r.url().endsWith(`/v1/cartridges/${id}/used`)) used.push(r.method()); });
    // Rooms come from the room features; here one runs the person's own cartridge.
    await page.evaluate((cid) => import('./app.js').then((m) => {
      m.state.rooms = [{ id: 'r_test', name: 'Test room', state: 'live', my_status: 'member', members: 2, pending: 0, owner: 'p_x', cartridge_id: cid }];
      m.state.conns.set('r_test', { status: 'live', items: {}, people: [] });
    }), id);
    const chrome = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--chrome').trim());
    const paint = await page.evaluate((c) => { const d = document.createElement('div'); d.style.backgroundColor = c; return d.style.backgroundColor; }, chrome);

    // Outside a room the same place tells how the cartridge's data stands; the opening waited for a
    // pull that reached the service, so it is in step.
    const cases = [
      ['builtin', 'notes', { name: 'Notes', src: 'cartridges/notes/index.html', roomState: 'synced', share: false, edit: true }],
      ['cloud', id, { name: 'Probe', src: new RegExp(`^${web.url}/f/[^/]+/index\\.html$`), roomState: 'synced', share: true, edit: true }],
      ['room', 'r_test', { name: 'Test room', src: new RegExp(`^${web.url}/f/[^/]+/index\\.html$`), roomState: '● live', share: true, edit: true }],
    ];
    for (const [kind, cid, want] of cases) {
      await call(page, 'openSlot', kind, cid);
      const got = await slotScreen(page);
      assert.equal(got.shown, true, kind);
      assert.equal(got.frames.length, 1, kind);
      const [f] = got.frames;
      assert.equal(f.sandbox, SANDBOX, kind);
      assert.doesNotMatch(f.sandbox, /allow-same-origin/, kind);
      assert.equal(f.allow, ALLOW, kind);
      assert.equal(f.title, want.name, kind);
      if (want.src instanceof RegExp) assert.match(f.src, want.src, kind); else assert.equal(f.src, want.src, kind);
      assert.deepEqual([got.name, got.roomState, got.share, got.edit], [want.name, want.roomState, want.share, want.edit], kind);
      assert.equal(got.title, `${want.name} · Quillbin`, kind);
      assert.equal(got.hash, `#/play/${kind}/${cid}`, kind);
      assert.deepEqual(got.edges, [paint, paint], kind);
    }
    assert.deepEqual(used, ['POST'], 'a cloud opening tells the service, a room opening does not');

    await page.locator('#slot .eject').click();
    const ejected = await slotScreen(page);
    assert.deepEqual([ejected.shown, ejected.frames.length, ejected.title, ejected.hash, ejected.edges], [false, 0, 'Quillbin', '#/shelf', ['', '']]);
    assert.equal(await page.locator('#view h1').textContent(), 'Shelf');
    assert.equal(await call(page, 'isOwner', null), false);
    assert.deepEqual(await page.evaluate(() => window.windowColours.slice(-2)), [chrome, null], 'the window colour is asked for and given back');
    assert.deepEqual(errors, [], 'a refused window colour is ignored');
  } finally { await context.close(); }
});

test('the strip: the edit button only for what the person owns, DRAFT for a version being tried, room state words', async () => {
  const { page, context } = await shell();
  try {
    const id = await uploadCart(page, 'Probe');
    await page.evaluate((cid) => import('./app.js').then((m) => {
      m.state.rooms = [{ id: 'r_theirs', name: 'Their room', state: 'live', members: 2, pending: 0, owner: 'p_x', cartridge_id: cid }];
    }), id);
    await call(page, 'openSlot', 'cloud', id, { version: 1 });
    assert.equal(await page.locator('#slot .name').textContent(), 'ProbeDRAFT');
    assert.equal(await page.locator('#slot .name .draft').textContent(), 'DRAFT');
    assert.equal(await call(page, 'isOwner', await page.evaluate(() => import('./app.js').then((m) => m.state.slot))), true);

    // The same room once its cartridge is no longer on the person's shelf.
    await page.evaluate(() => import('./app.js').then((m) => { m.state.carts = []; }));
    await call(page, 'openSlot', 'room', 'r_theirs');
    const got = await slotScreen(page);
    assert.deepEqual([got.name, got.share, got.edit], ['Their room', true, false]);
    assert.ok(['connecting', 'offline, retrying'].includes(got.roomState), `the room's connection starts at once: ${got.roomState}`);

    const words = [['live', '● live'], ['offline', 'offline, retrying'], ['paused', 'paused'], ['connecting', 'connecting'], ['odd', 'connecting'], ['', ''], [null, '']];
    for (const [status, text] of words) assert.equal(await call(page, 'roomStateLabel', status), text, String(status));
  } finally { await context.close(); }
});

test('openings that overlap the wait for sync: the last one wins, an eject leaves nothing', async () => {
  const { page, context } = await shell();
  try {
    await holdSync(page);
    // Both open within the wait; while it lasts the tab stays on screen.
    const during = await page.evaluate(async () => {
      const m = await import('./app.js');
      const first = m.openSlot('builtin', 'notes');
      const second = m.openSlot('builtin', 'timer');
      const seen = { hidden: document.getElementById('slot').hidden, frames: document.querySelectorAll('#slot iframe').length, slot: m.state.slot.id };
      await Promise.all([first, second]);
      return seen;
    });
    assert.deepEqual(during, { hidden: true, frames: 0, slot: 'timer' });
    let got = await slotScreen(page);
    assert.deepEqual(got.frames.map((f) => f.src), ['cartridges/timer/index.html'], 'a held sync still lets the cartridge load in the end');
    assert.equal(got.title, 'Timer · Quillbin');

    // Over an open cartridge: the old page goes at once, and an eject during the wait leaves none.
    const ejected = await page.evaluate(async () => {
      const m = await import('./app.js');
      const opening = m.openSlot('builtin', 'groceries');
      const framesDuringWait = document.querySelectorAll('#slot iframe').length;
      await m.ejectSlot(true);
      await opening;
      return { framesDuringWait, slot: m.state.slot };
    });
    assert.deepEqual(ejected, { framesDuringWait: 0, slot: null });
    got = await slotScreen(page);
    assert.deepEqual([got.shown, got.frames.length, got.title, got.edges], [false, 0, 'Quillbin', ['', '']]);
  } finally { await context.close(); }
});

test('what another device saved is in place before the cartridge reads it', async () => {
  const { page, context } = await shell();
  try {
    const note = { id: 'n1', text: 'From the phone\nbody', at: new Date().toISOString() };
    // The sync wire's answer, as the service gives it for this cartridge.
    await page.route('**/v1/store/**', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({ items: route.request().method() === 'GET' ? [{ key: 'notes', value: [note] }] : [], cursor: 1, more: false }),
    }));
    await call(page, 'openSlot', 'builtin', 'notes');
    const frame = await slotFrame(page, () => document.querySelectorAll('.row').length > 0);
    assert.equal(await frame.locator('.row .t').first().textContent(), 'From the phone');
  } finally { await context.close(); }
});

test('a taken-down cartridge shows its statement and never loads', async () => {
  const { page, context } = await shell({ hash: '#/shelf' });
  try {
    const id = await uploadCart(page, 'Chess clock');
    const takenDown = Date.UTC(2024, 2, 5, 12);
    execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(web.server.data, 'quillbin.sqlite3'),
      `UPDATE cartridges SET taken_down_at = ${takenDown}, takedown_reason = NULL WHERE id = '${id}'`]);
    await call(page, 'refresh');
    const asked = [];
    page.on('request', (r) => { if (r.url().includes(`/v1/cartridges/${id}/`)) asked.push(r.url()); });
    await page.evaluate((cid) => import('./app.js').then((m) => {
      window.opened = false;
      m.openSlot('cloud', cid).then(() => { window.opened = true; });
    }), id);
    await page.locator('#sheet:not([hidden])').waitFor();
    const date = await call(page, 'fmtDate', new Date(takenDown).toISOString());
    const host = new URL(web.url).hostname;
    assert.deepEqual(await page.locator('#sheet .sheet-body > *:not(.sheet-actions)').allInnerTexts(), [
      'Chess clock was removed',
      `We removed it on ${date} after a report.`,
      'Why: It broke the rules for cartridges in our Terms.',
      `It no longer opens for anyone, including copies and share links. If you think this is a mistake, write to safety@${host} with the cartridge's name and we'll look again.`,
    ]);
    assert.deepEqual(await page.locator('#sheet .sheet-actions button').allTextContents(), ['Terms', 'OK']);
    assert.equal(await page.evaluate(() => window.opened), false, 'the opening waits for the person');

    const popup = context.waitForEvent('page');
    await page.locator('#sheet button', { hasText: 'Terms' }).click();
    const terms = await popup;
    await terms.waitForLoadState();
    assert.equal(terms.url(), `${web.url}/terms`);
    await page.waitForFunction(() => window.opened);
    const got = await slotScreen(page);
    assert.deepEqual([got.shown, got.frames.length, got.hash], [false, 0, '#/shelf']);
    assert.deepEqual(asked, [], 'no address is asked for');

    // With a reason, the reason; and a route that takes the sheet away still ends the opening.
    execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(web.server.data, 'quillbin.sqlite3'),
      `UPDATE cartridges SET takedown_reason = 'It copied another app.' WHERE id = '${id}'`]);
    await call(page, 'refresh');
    await page.evaluate((cid) => import('./app.js').then((m) => {
      window.opened = false;
      m.openSlot('cloud', cid).then(() => { window.opened = true; });
    }), id);
    await page.locator('#sheet p', { hasText: 'Why:' }).waitFor();
    assert.equal(await page.locator('#sheet p', { hasText: 'Why:' }).innerText(), 'Why: It copied another app.');
    await page.evaluate(() => { location.hash = '#/me'; });
    await page.waitForFunction(() => window.opened);
  } finally { await context.close(); }
});

test('the menu: rows by kind, Reload drops a draft, Escape chooses nothing', async () => {
  const { page, context } = await shell();
  try {
    const id = await uploadCart(page, 'Probe');
    await page.evaluate((cid) => import('./app.js').then((m) => {
      m.state.rooms = [{ id: 'r_test', name: 'Test room', state: 'live', members: 2, pending: 0, owner: 'p_x', cartridge_id: cid }];
    }), id);
    const publish = ['publish', 'Publish as its own app', 'Coming soon · its own icon on the App Store, Google Play, Mac, Windows and Linux'];
    const reload = ['reload', 'Reload', ''];
    const remove = ['remove', 'Remove from the cloud', 'Deletes it for you. Copies other people took stay.'];
    const room = ['room', 'Make a live room', 'Coming soon'];
    const invite = ['invite', 'Invite people', 'A code that works for 7 days'];
    const leave = ['leave', 'Leave this room', ''];
    const block = ['block', 'Block the owner', 'Hides their rooms and stops their notifications to you'];
    for (const [kind, cid, rows] of [['builtin', 'dice', [room, publish, reload]], ['builtin', 'notes', [publish, reload]],
      ['cloud', id, [room, publish, reload, remove]], ['room', 'r_test', [invite, publish, reload, leave, block]]]) {
      await call(page, 'openSlot', kind, cid);
      assert.deepEqual(await menuRows(page), rows, kind);
      assert.equal(await page.locator('#sheet h3').textContent(), await page.locator('#slot .name').textContent(), kind);
      await page.keyboard.press('Escape');
      assert.equal(await call(page, 'sheetOpen'), false, kind);
      assert.equal((await slotScreen(page)).shown, true, `${kind}: Escape closes the menu, not the cartridge`);
    }

    await call(page, 'openSlot', 'cloud', id, { version: 1 });
    await slotFrame(page);
    await page.locator('#slot iframe').evaluate((f) => { f.dataset.old = '1'; });
    await menuRows(page);
    await page.locator('#sheet [data-i-act="reload"]').click();
    await page.waitForFunction(() => {
      const f = document.querySelector('#slot iframe');
      return f && !f.dataset.old;
    });
    assert.equal(await page.locator('#slot .name').textContent(), 'Probe', 'no DRAFT after Reload');
    assert.equal(await page.evaluate(() => import('./app.js').then((m) => m.state.slot.version)), undefined);
    await slotFrame(page);
  } finally { await context.close(); }
});

test('Remove from the cloud: asks, removes and ejects; a refusal leaves it open', async () => {
  const { page, context } = await shell();
  try {
    const id = await uploadCart(page, 'Probe');
    const openMenuAndRemove = async (answer) => {
      await menuRows(page);
      await page.locator('#sheet [data-i-act="remove"]').click();
      await page.locator('#sheet h3', { hasText: 'Remove Probe?' }).waitFor();
      assert.equal(await page.locator('#sheet p.muted').textContent(), "It leaves the cloud and your shelf. This can't be undone.");
      assert.deepEqual(await page.locator('#sheet .sheet-actions button').allTextContents(), ['Cancel', 'Remove']);
      await page.locator('#sheet .sheet-actions button', { hasText: answer }).click();
    };

    await call(page, 'openSlot', 'cloud', id);
    await openMenuAndRemove('Cancel');
    assert.equal((await slotScreen(page)).shown, true);

    // Gone from the service behind the shell's back: the refusal is shown and nothing changes.
    await page.evaluate((cid) => import('./api.js').then((a) => a.api('DELETE', `/v1/cartridges/${cid}`)), id);
    await openMenuAndRemove('Remove');
    await page.locator('#toast.on', { hasText: "That cartridge isn't on your shelf." }).waitFor();
    assert.equal((await slotScreen(page)).frames.length, 1);

    const other = await uploadCart(page, 'Probe');
    await call(page, 'openSlot', 'cloud', other);
    await openMenuAndRemove('Remove');
    await page.locator('#toast.on', { hasText: 'Removed.' }).waitFor();
    const got = await slotScreen(page);
    assert.deepEqual([got.shown, got.frames.length, got.hash, got.title], [false, 0, '#/shelf', 'Quillbin']);
    assert.equal(await page.evaluate((cid) => import('./app.js').then((m) => m.state.carts.some((c) => c.id === cid)), other), false);
    assert.equal(await page.locator(`#view [data-open="cloud:${other}"]`).count(), 0);
  } finally { await context.close(); }
});

test('an address that can\'t be had leaves the screen and the open cartridge as they were', async () => {
  const { page, context } = await shell();
  try {
    const id = await uploadCart(page, 'Probe');
    await call(page, 'openSlot', 'builtin', 'timer');
    await page.evaluate((cid) => import('./api.js').then((a) => a.api('DELETE', `/v1/cartridges/${cid}`)), id);
    await call(page, 'openSlot', 'cloud', id);
    assert.equal(await page.locator('#toast').textContent(), "That cartridge isn't on your shelf.");
    const got = await slotScreen(page);
    assert.deepEqual([got.name, got.frames.map((f) => f.src), got.hash], ['Timer', ['cartridges/timer/index.html'], '#/play/builtin/timer']);
  } finally { await context.close(); }
});

test('Notes opened from the shelf keeps a note across a reload', async () => {
  const { page, context } = await shell({ hash: '#/shelf' });
  try {
    await page.locator('#view button.row', { hasText: 'Notes' }).click();
    let frame = await slotFrame(page, () => window.blank && document.getElementById('first'));
    await frame.locator('#first').click();
    await frame.locator('#title').fill('Buy oat milk');
    await page.waitForFunction(() => (localStorage.getItem('qb:store:builtin:notes:notes') || '').includes('Buy oat milk'));

    await page.reload();
    await page.evaluate(() => import('./app.js').then((m) => m.started));
    await page.locator('#slot .eject').click();
    await page.locator('#view button.row', { hasText: 'Notes' }).click();
    frame = await slotFrame(page, () => document.querySelectorAll('.row').length > 0);
    assert.equal(await frame.locator('.row .t').first().textContent(), 'Buy oat milk');
  } finally { await context.close(); }
});
