// Notes in Chromium, inside a stand-in shell that answers the bridge from memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSettled, openInFakeShell } from '../lib/fake_shell.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const web = serviceSuite();

/** With a fake clock the page's own waits don't poll: nudge the clock until the shell sees `check`. */
async function settle(page, check, arg) {
  for (let i = 0; i < 100; i++) {
    if (await page.evaluate(check, arg)) return;
    await page.clock.runFor(20);
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('never settled: ' + check);
}

const ago = (ms) => new Date(Date.now() - ms).toISOString();

/** Opens Notes with `notes` stored (undefined: no key at all) in a window of the given width. */
async function openNotes(notes, { width = 1100, clock = false } = {}) {
  const { page, context, frame } = await openInFakeShell(web.browser, web.url, 'notes', {
    name: 'Notes', store: notes === undefined ? {} : { notes }, width, clock,
  });
  await frame.waitForFunction(() => window.blank && document.readyState === 'complete');
  await page.waitForFunction(() => shell.calls.some(([m, p]) => m === 'store.get'));
  await bridgeSettled(page, frame);
  const rows = () => frame.$$eval('.row', (els) => els.map((e) => e.querySelector('.t').textContent));
  const stored = () => page.evaluate(() => shell.get('notes'));
  const sets = () => page.evaluate(() => shell.calls.filter(([m]) => m === 'store.set').map(([, p]) => p.value));
  return { page, context, frame, rows, stored, sets };
}

test('a new note left blank leaves no trace; N twice makes one blank note', async () => {
  const a = { id: 'a', text: 'Alpha\nfirst', at: ago(60000) };
  for (const width of [1100, 390]) {
    const { page, context, frame, rows, stored, sets } = await openNotes([a], { width, clock: true });
    await frame.click('#count');
    await frame.press('body', 'n');
    await frame.waitForFunction(() => document.activeElement?.id === 'title');
    await frame.press('#title', 'Escape');
    if (width > 760) {
      await frame.press('body', 'n');
      assert.deepEqual(await rows(), ['New note', 'Alpha']);
      await frame.click('.row >> text=Alpha');
    }
    assert.deepEqual(await rows(), ['Alpha'], `width ${width}`);
    // Well past the save's debounce: a save it had armed has gone out by now.
    await page.clock.runFor(5000);
    await bridgeSettled(page, frame);
    assert.deepEqual(await stored(), [a]);
    assert.ok((await sets()).every((list) => list.every((n) => n.text.trim())), 'no blank note was ever stored');
    await context.close();
  }
});

test('an empty or broken notebook shows the empty state', async () => {
  for (const value of [undefined, null, { not: 'a list' }, [null, 5, { text: 'no id' }]]) {
    const { context, frame } = await openNotes(value);
    assert.equal(await frame.isVisible('#empty'), true);
    assert.equal(await frame.textContent('#count'), '');
    await context.close();
  }
});

test('the title stays one line: paste, Enter in the middle, Backspace at the body\'s start', async () => {
  const { page, context, frame, stored } = await openNotes([]);
  await frame.click('#first');
  await frame.waitForFunction(() => document.activeElement?.id === 'title');
  await frame.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData('text/plain', 'a\nb');
    document.getElementById('title').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  const fields = () => frame.evaluate(() => [title.value, body.value, document.activeElement.id]);
  assert.deepEqual(await fields(), ['a', 'b', 'body']);

  await frame.fill('#title', 'Hello world');
  await frame.evaluate(() => { title.focus(); title.setSelectionRange(5, 5); });
  await frame.press('#title', 'Enter');
  assert.deepEqual(await fields(), ['Hello', ' world\nb', 'body']);
  assert.equal(await frame.evaluate(() => body.selectionStart), 0);
  await frame.press('#body', 'Backspace');
  assert.deepEqual(await fields(), ['Hello world', 'b', 'title']);
  assert.equal(await frame.evaluate(() => title.selectionStart), 5);
  await frame.press('#title', 'End');
  await frame.press('#title', 'Enter');
  assert.deepEqual(await fields(), ['Hello world', '\nb', 'body']);
  await frame.press('#body', 'Escape');
  await page.waitForFunction(() => shell.get('notes')?.length === 1);
  const [note] = await stored();
  assert.equal(note.text, 'Hello world\n\nb');
  await context.close();
});

test('search folds accents, highlights only where positions hold, and says when nothing matches', async () => {
  const { context, frame } = await openNotes([
    { id: '1', text: 'Call the café\nabout Saturday', at: ago(1000) },
    { id: '2', text: 'Shopping\neggs\nask the CAFÉ owner about the really quite long list of things abc', at: ago(2000) },
    { id: '3', text: '한글 cafe notes', at: ago(3000) },
    { id: '4', text: 'Nothing here', at: ago(4000) },
  ]);
  await frame.fill('#q', 'cafe');
  const shown = await frame.$$eval('.row', (els) => els.map((e) => [e.querySelector('.t').innerHTML, e.querySelector('.s').innerHTML.replace(/^<b>.*?<\/b>/, '')]));
  assert.deepEqual(shown, [
    ['Call the <mark>café</mark>', 'about Saturday'],
    ['Shopping', 'ask the <mark>CAFÉ</mark> owner about the really quite long list of things abc'],
    ['한글 cafe notes', 'No additional text'],
  ]);
  await frame.fill('#q', 'things');
  assert.equal(await frame.$eval('.row .s', (e) => e.textContent.slice(e.firstChild.textContent.length)), '… quite long list of things abc');
  await frame.fill('#q', '  zebra ');
  assert.equal(await frame.$$eval('.row', (e) => e.length), 0);
  assert.equal(await frame.textContent('#nores'), 'No matchesNothing found for “zebra”.');
  assert.equal(await frame.textContent('#count'), '4 notes');
  await frame.press('#q', 'Escape');
  assert.equal(await frame.$$eval('.row', (e) => e.length), 4);
  await context.close();
});

test('pinned notes stay above newer ones; unpinning removes the field', async () => {
  const { page, context, frame, rows, stored } = await openNotes([
    { id: 'new', text: 'Newest', at: ago(1000) },
    { id: 'old', text: 'Oldest', at: ago(90000), pinned: true },
    { id: 'mid', text: 'Middle', at: ago(5000), keep: 'me' },
  ]);
  assert.deepEqual(await rows(), ['Oldest', 'Newest', 'Middle']);
  assert.deepEqual(await frame.$$eval('.group', (e) => e.map((g) => g.textContent)), ['Pinned', 'Notes']);
  await frame.click('.row >> text=Middle');
  await frame.press('.row >> text=Middle', 'p');
  assert.deepEqual(await rows(), ['Middle', 'Oldest', 'Newest']);
  await frame.click('.row >> text=Oldest');
  await frame.click('#pin');
  assert.deepEqual(await rows(), ['Middle', 'Newest', 'Oldest']);
  await page.waitForFunction(() => !shell.get('notes').find((n) => n.id === 'old').pinned);
  const saved = await stored();
  assert.deepEqual(saved.find((n) => n.id === 'old'), { id: 'old', text: 'Oldest', at: saved.find((n) => n.id === 'old').at });
  assert.deepEqual(saved.find((n) => n.id === 'mid'), { id: 'mid', text: 'Middle', at: saved.find((n) => n.id === 'mid').at, pinned: true, keep: 'me' });
  await context.close();
});

test('deleting shows Undo for 5 s, restorable for 250 ms more; a blank note goes silently', async () => {
  const notes = [{ id: 'a', text: 'Alpha', at: ago(1000) }, { id: 'b', text: 'Beta', at: ago(2000) }, { id: 'c', text: 'Gamma', at: ago(3000) }];
  const { page, context, frame, rows, stored } = await openNotes(notes, { clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  await frame.click('.row >> text=Beta');
  await frame.click('#del');
  assert.equal(await frame.isVisible('#toast.show'), true);
  assert.equal(await frame.textContent('#toastText'), 'Note deleted');
  assert.deepEqual(await rows(), ['Alpha', 'Gamma']);
  assert.equal(await frame.evaluate(() => document.activeElement.dataset.id), 'c', 'the next row takes its place');
  await settle(page, () => shell.get('notes').length === 2);
  assert.deepEqual((await stored()).map((n) => n.id), ['a', 'c']);
  await page.clock.runFor(5100);
  assert.equal(await frame.isVisible('#toast.show'), false);
  await frame.press('body', 'Control+z');
  assert.deepEqual(await rows(), ['Alpha', 'Beta', 'Gamma'], 'restored at its place within the grace');
  await settle(page, () => shell.get('notes').length === 3);
  assert.deepEqual((await stored()).map((n) => n.id).sort(), ['a', 'b', 'c']);

  await frame.click('.row >> text=Beta');
  await frame.click('#del');
  await page.clock.runFor(5300);
  await frame.press('body', 'Control+z');
  assert.deepEqual(await rows(), ['Alpha', 'Gamma'], 'too late');

  await frame.press('body', 'n');
  await page.clock.runFor(10);
  assert.equal(await frame.evaluate(() => document.activeElement.id), 'title');
  await frame.evaluate(() => title.blur());
  await frame.click('#del');
  assert.equal(await frame.isVisible('#toast.show'), false, 'no notice for a blank note');
  await context.close();
});

test('changes from another device: typing keeps the typed note, others come in; only "notes" matters', async () => {
  const { page, context, frame, rows, stored } = await openNotes([
    { id: 'a', text: 'Alpha\nbody', at: ago(60000) }, { id: 'b', text: 'Beta', at: ago(120000) },
  ]);
  await frame.click('#body');
  await frame.press('#body', 'End');
  await frame.type('#body', ' typed here');
  await page.evaluate(() => shell.remote({ notes: [
    { id: 'a', text: 'Alpha\nchanged elsewhere', at: new Date().toISOString() },
    { id: 'c', text: 'Gamma from the phone', at: new Date(Date.now() - 1000).toISOString() },
  ] }));
  await frame.waitForFunction(() => document.querySelectorAll('.row').length === 2 && document.body.textContent.includes('Gamma'));
  assert.deepEqual(await rows(), ['Alpha', 'Gamma from the phone']);
  assert.equal(await frame.inputValue('#body'), 'body typed here');
  await frame.type('#body', '!');
  await page.waitForFunction(() => shell.get('notes').some((n) => n.text === 'Alpha\nbody typed here!'), null, { timeout: 3000 });
  assert.deepEqual((await stored()).map((n) => n.id).sort(), ['a', 'c']);

  const calls = await page.evaluate(() => shell.calls.length);
  await page.evaluate(() => shell.remote({ other: 1 }, ['other']));
  await bridgeSettled(page, frame);
  assert.equal(await page.evaluate(() => shell.calls.length), calls, 'an event for other keys reads nothing');

  // Not typing any more: a list without the open note closes it, and the wide layout opens the first.
  await frame.evaluate(() => body.blur());
  await page.evaluate(() => new Promise((r) => setTimeout(r, 2100)));
  await page.evaluate(() => shell.remote({ notes: [{ id: 'c', text: 'Gamma from the phone', at: new Date().toISOString() }] }, undefined));
  await frame.waitForFunction(() => document.querySelectorAll('.row').length === 1);
  assert.equal(await frame.inputValue('#title'), 'Gamma from the phone');
  await context.close();
});

test('stand-alone from a static server, Notes keeps what is typed across a reload', async () => {
  const context = await web.browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  await page.goto(`${web.url}/app/cartridges/notes/index.html`);
  await page.click('#first');
  // The new note takes the keys once its field has the focus, a moment after the click.
  await page.waitForFunction(() => document.activeElement?.id === 'title');
  await page.keyboard.type('Kept alone');
  await page.press('#title', 'Escape');
  // A save while typing may already have stored the first letters: wait for the whole title.
  await page.waitForFunction(() => Object.entries(localStorage).some(([k, v]) => k.endsWith(':notes') && v.includes('Kept alone')));
  await page.reload();
  await page.waitForSelector('.row');
  assert.deepEqual(await page.$$eval('.row .t', (e) => e.map((x) => x.textContent)), ['Kept alone']);
  assert.deepEqual(Object.keys(await page.evaluate(() => ({ ...localStorage }))), ['quillbin:dev:/app/cartridges/notes/index.html:notes']);
  await context.close();
});
