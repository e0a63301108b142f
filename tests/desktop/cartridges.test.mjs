// Built-in cartridges in the desktop program: opened from the shelf by a click, typed into
// inside their frame, their data kept across a restart, and their notifications delivered to the
// desktop's Notifications service (the fake one on the test's own session bus).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { desktopWorld, launchQuillbin } from '../lib/quillbin_desktop.mjs';
import { click, enterFrame, leaveFrames, type } from '../lib/webdriver_elements.mjs';

const CART_FRAME = '#slot .frame-wrap iframe';

/** Waits for the shell's start sequence; a first start's welcome is answered "I'm new here". */
async function shellStarted(session) {
  await session.run(async () => { await (await import('./app.js')).started; });
  const welcome = await session.run(() => document.querySelector('#sheet:not([hidden]) .welcome') !== null);
  if (welcome) await answerSheet(session, "I'm new here");
}

/** Presses the shown sheet's button labelled `label`, as a person would. */
async function answerSheet(session, label) {
  const index = await session.waitFor((label) => {
    const sheet = document.querySelector('#sheet:not([hidden])');
    const button = sheet && [...sheet.querySelectorAll('[data-i]')].find((b) => b.textContent.trim() === label);
    return button ? button.dataset.i : null;
  }, { args: [label] });
  await click(session, `#sheet [data-i="${index}"]`);
  await session.waitFor(() => document.querySelector('#sheet').hidden);
}

/** Clicks the built-in's row on the shelf and waits for its page in the slot. */
async function openFromShelf(session, slug, name) {
  await click(session, `#view button.row[data-open="builtin:${slug}"]`);
  const seen = await session.waitFor(() => {
    const frame = document.querySelector('#slot:not([hidden]) .frame-wrap iframe');
    return frame && { src: frame.getAttribute('src'), title: document.title, hash: location.hash };
  });
  assert.deepEqual(seen, { src: `cartridges/${slug}/index.html`, title: `${name} · Quillbin`, hash: `#/play/builtin/${slug}` });
  assert.equal(await session.title(), `${name} · Quillbin`);
}

/** Steps into the cartridge's frame once its SDK has its answer from the shell. */
async function enterCartridge(session) {
  await enterFrame(session, CART_FRAME);
  // A shell that never answers leaves `blank.ready` pending: fail here, not at a later step.
  await session.waitFor(() => window.blank && Promise.race([
    window.blank.ready.then(() => true, () => false),
    new Promise((r) => setTimeout(() => r(false), 250)),
  ]), { timeout: 15000 }).catch(() => { throw new Error('the shell never answered the cartridge\'s hello'); });
}

/**
 * Starts a bridge call in the cartridge's frame; `answer()` then waits for its result,
 * or its error as { code, message }. The call may wait on a question in the shell meanwhile.
 */
async function startCall(session, method, params) {
  const slot = await session.run((method, params) => {
    window.testCalls ??= [];
    const path = method.split('.');
    const fn = path.reduce((o, k) => o[k], window.blank);
    const call = { done: false };
    window.testCalls.push(call);
    fn.call(path.length > 1 ? window.blank[path[0]] : window.blank, params).then(
      (result) => Object.assign(call, { done: true, result }),
      (error) => Object.assign(call, { done: true, error: { code: error.code, message: error.message } }));
    return window.testCalls.length - 1;
  }, method, params);
  return {
    answer: async () => {
      const call = await session.waitFor((slot) => window.testCalls[slot].done && window.testCalls[slot], { args: [slot] });
      if (call.error) return { error: call.error };
      return { result: call.result };
    },
  };
}

test('each built-in opens its own page from the shelf, not a second shell', async () => {
  const world = await desktopWorld();
  const app = await launchQuillbin(world);
  try {
    const { session } = app;
    await shellStarted(session);
    for (const [slug, name] of [['notes', 'Notes'], ['timer', 'Timer'], ['groceries', 'Groceries'], ['dice', 'Dice']]) {
      await openFromShelf(session, slug, name);
      await enterCartridge(session);
      const page = await session.run(() => ({ title: document.title, shell: !!document.querySelector('#slot, #view') }));
      assert.deepEqual(page, { title: name, shell: false }, slug);
      await leaveFrames(session);
      await click(session, '#slot .eject');
      await session.waitFor(() => document.querySelector('#slot').hidden && document.querySelector('#view button.row[data-open]'));
    }
  } finally { await app.close(); await world.cleanup(); }
});

test('Notes opens from the shelf and keeps a note across a restart of the program', async () => {
  const world = await desktopWorld();
  try {
    const first = await launchQuillbin(world);
    try {
      const { session } = first;
      await shellStarted(session);
      await openFromShelf(session, 'notes', 'Notes');
      await enterCartridge(session);
      await click(session, '#first'); // "Write a note" in the empty notebook
      await type(session, '#title', 'Shopping list');
      await type(session, '#body', 'eggs, flour and milk');
      await click(session, '#done');
      await leaveFrames(session);
      // Saved once the shell holds it in the page's storage, where sync and a restart find it.
      const stored = await session.waitFor(() => {
        const text = localStorage.getItem('qb:store:builtin:notes:notes');
        return text && text.includes('eggs') && JSON.parse(text);
      });
      assert.deepEqual(stored.map((n) => n.text), ['Shopping list\neggs, flour and milk']);
    } finally { await first.close(); }

    const second = await launchQuillbin(world);
    try {
      const { session } = second;
      await shellStarted(session);
      await openFromShelf(session, 'notes', 'Notes');
      await enterCartridge(session);
      // The wide layout opens the first note at start.
      const shown = await session.waitFor(() => {
        const rows = [...document.querySelectorAll('.row .t')].map((t) => t.textContent);
        const title = document.getElementById('title').value;
        return rows.length && title && { rows, title, body: document.getElementById('body').value };
      });
      assert.deepEqual(shown, { rows: ['Shopping list'], title: 'Shopping list', body: 'eggs, flour and milk' });
    } finally { await second.close(); }
  } finally { await world.cleanup(); }
});

test('a cartridge\'s notifications, now and scheduled, reach the desktop\'s Notifications service', async () => {
  const world = await desktopWorld();
  const app = await launchQuillbin(world);
  try {
    const { session } = app;
    const notified = (title) => (c) => c.call === 'Notify' && c.summary === title;
    await shellStarted(session);
    await openFromShelf(session, 'timer', 'Timer');
    await enterCartridge(session);

    // The first notification asks the person; "Allow" is remembered for this cartridge.
    const now = await startCall(session, 'notify.now', { title: 'Break over', body: 'Back to it.' });
    await leaveFrames(session);
    const question = await session.waitFor(() => {
      const sheet = document.querySelector('#sheet:not([hidden])');
      return sheet && sheet.textContent.includes('Allow') && sheet.textContent;
    });
    assert.match(question, /Timer wants to send you notifications/);
    assert.match(question, /You can change this later in Me\./);
    await answerSheet(session, 'Allow');
    await enterFrame(session, CART_FRAME);
    assert.deepEqual(await now.answer(), { result: { shown: true } });
    const shown = await world.desktop.waitFor(notified('Break over'));
    assert.deepEqual([shown.app_name, shown.body], ['Quillbin', 'Back to it.']);

    // A few seconds ahead: on the schedule until its time, then shown and off the schedule.
    const at = new Date(Date.now() + 4000).toISOString();
    const scheduled = await (await startCall(session, 'notify.at', { id: 'tea', at, title: 'Tea', body: 'The tea has steeped.' })).answer();
    assert.deepEqual(scheduled, { result: { id: 'builtin:timer:tea', at } });
    const listed = await (await startCall(session, 'notify.list')).answer();
    assert.deepEqual(listed, { result: [{ id: 'builtin:timer:tea', at, title: 'Tea', body: 'The tea has steeped.', cart: 'builtin:timer' }] });
    assert.equal(world.desktop.calls.some(notified('Tea')), false, 'not shown before its time');

    const tea = await world.desktop.waitFor(notified('Tea'), 30000);
    assert.deepEqual([tea.app_name, tea.body], ['Quillbin', 'The tea has steeped.']);
    // Page timers may fire a little early; the scheduler shows it within a second of its time.
    assert.ok(Date.now() >= Date.parse(at) - 1000, 'shown at its time, not when scheduled');
    assert.deepEqual(await (await startCall(session, 'notify.list')).answer(), { result: [] });

    // With the permission granted, no question comes again; a missing title is the cartridge's name.
    const untitled = await (await startCall(session, 'notify.now', { body: 'From the timer.' })).answer();
    assert.deepEqual(untitled, { result: { shown: true } });
    const named = await world.desktop.waitFor((c) => c.call === 'Notify' && c.body === 'From the timer.');
    assert.equal(named.summary, 'Timer');
    assert.equal(world.desktop.calls.filter((c) => c.call === 'Notify').length, 3);
  } finally {
    await app.close();
    await world.cleanup();
  }
});

test('scheduled notifications outlive a restart: missed within the hour shown at start, ahead shown at their time', async () => {
  const world = await desktopWorld();
  const notified = (title) => (c) => c.call === 'Notify' && c.summary === title;
  const ago = (ms) => new Date(Date.now() - ms).toISOString();
  let at;
  try {
    const first = await launchQuillbin(world);
    try {
      const { session } = first;
      await shellStarted(session);
      await openFromShelf(session, 'timer', 'Timer');
      await enterCartridge(session);
      at = new Date(Date.now() + 15000).toISOString();
      const call = await startCall(session, 'notify.at', { id: 'stretch', at, title: 'Stretch', body: 'Stand up for a minute.' });
      await leaveFrames(session);
      await answerSheet(session, 'Allow');
      await enterFrame(session, CART_FRAME);
      assert.deepEqual(await call.answer(), { result: { id: 'builtin:timer:stretch', at } });
      await leaveFrames(session);
      // Two left over from earlier runs of the program: half an hour late and two hours late.
      await session.run((late) => {
        const list = JSON.parse(localStorage.getItem('qb:scheduled'));
        localStorage.setItem('qb:scheduled', JSON.stringify([...list, ...late]));
      }, [
        { id: 'builtin:timer:late', at: ago(30 * 60000), title: 'Half an hour late', body: 'still worth saying', cart: 'builtin:timer' },
        { id: 'builtin:timer:stale', at: ago(2 * 3600000), title: 'Two hours late', body: 'too old', cart: 'builtin:timer' },
      ]);
    } finally { await first.close(); }
    assert.equal(world.desktop.calls.some(notified('Stretch')), false, 'the program closed before the time came');

    const second = await launchQuillbin(world);
    try {
      const late = await world.desktop.waitFor(notified('Half an hour late'));
      assert.equal(late.body, 'still worth saying');
      const stretch = await world.desktop.waitFor(notified('Stretch'), 30000);
      assert.equal(stretch.body, 'Stand up for a minute.');
      assert.ok(Date.now() >= Date.parse(at) - 1000, 'shown at its time, not at the start');
      assert.equal(world.desktop.calls.some(notified('Two hours late')), false);
      assert.equal(await second.session.run(() => localStorage.getItem('qb:scheduled')), '[]');
    } finally { await second.close(); }
  } finally { await world.cleanup(); }
});
