// Sheets, toasts and the text helpers of the shell, on the real page in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, openShell } from '../lib/shell.mjs';
import { offlineShellSuite } from '../lib/page_suite.mjs';

const web = offlineShellSuite();

/** A shell that starts offline and doesn't welcome, so no sheet is up when a case begins. */
function shell() {
  return openShell(web.browser, web.site, { api: web.offline, storage: { 'qb:welcomed': '1' } });
}

/** Opens a sheet from the page; its answers are collected in window.answers[name]. */
function openSheet(page, name, kind = 'default') {
  return page.evaluate(([name, kind]) => import('./app.js').then((m) => {
    window.answers ??= {};
    window.answers[name] = [];
    const record = (v) => window.answers[name].push(v);
    if (kind === 'default') m.sheet(`<h3>${name}</h3>`).then(record);
    if (kind === 'confirm') m.sheet('<h3>Remove it?</h3>', [{ label: 'Cancel', value: false }, { label: 'Remove', value: true, solid: true }]).then(record);
    if (kind === 'input') {
      m.sheet('<h3>Code</h3><div class="field"><input id="code"></div>',
        [{ label: 'Cancel', value: null }, { label: 'Link', solid: true, value: (el) => el.querySelector('#code').value }]).then(record);
    }
    if (kind === 'menu') {
      m.sheet('<ul class="list"><li><button class="row" data-i-act="reload">Reload</button></li><li><button class="row" data-i-act="remove">Remove</button></li></ul>')
        .then(record);
    }
  }), [name, kind]);
}

const answers = (page, name) => page.evaluate((n) => window.answers[n], name);
const sheetShown = (page) => page.evaluate(() => !document.getElementById('sheet').hidden);

test('esc, fmtBytes and fmtDate over tables of values', async () => {
  const { page, context } = await shell();
  try {
    const year = new Date().getFullYear();
    const cases = [
      ['esc', [`<a href="x">Tom & Jerry's</a>`], '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;'],
      ['esc', [null], ''],
      ['esc', [undefined], ''],
      ['esc', [0], '0'],
      ['fmtBytes', [0], '0.1 kB'],
      ['fmtBytes', [1500], '1.5 kB'],
      ['fmtBytes', [999999], '1,000 kB'],
      ['fmtBytes', [1000000], '1 MB'],
      ['fmtBytes', [1500000], '1.5 MB'],
      ['fmtBytes', [2345678], '2.3 MB'],
      ['fmtDate', [`${year}-06-15T12:00:00Z`], 'Jun 15'],
      ['fmtDate', ['2021-03-04T12:00:00Z'], 'Mar 4, 2021'],
      ['fmtDate', [null], ''],
      ['fmtDate', ['not a date'], ''],
    ];
    for (const [fn, args, want] of cases) {
      assert.equal(await call(page, fn, ...args), want, `${fn}(${JSON.stringify(args)})`);
    }
    const glyph = await call(page, 'glyph', '<');
    assert.match(glyph, /^<svg class="glyph" viewBox="0 0 512 512" aria-hidden="true">/);
    assert.match(glyph, />&lt;<\/text><\/svg>$/);
  } finally { await context.close(); }
});

test('a sheet with the default button answers null on Close, Escape and a click beside it', async () => {
  const { page, context } = await shell();
  try {
    const ways = {
      Close: () => page.getByRole('button', { name: 'Close' }).click(),
      Escape: () => page.keyboard.press('Escape'),
      beside: () => page.mouse.click(8, 8),
    };
    for (const [way, act] of Object.entries(ways)) {
      await openSheet(page, way);
      assert.equal(await sheetShown(page), true);
      await act();
      assert.deepEqual(await answers(page, way), [null], way);
      assert.equal(await sheetShown(page), false, way);
      assert.equal(await page.locator('#sheet').innerHTML(), '', `${way}: the sheet is emptied`);
    }
  } finally { await context.close(); }
});

test('a confirmation starts with the focus on Cancel and answers the pressed button', async () => {
  const { page, context } = await shell();
  try {
    await openSheet(page, 'confirm', 'confirm');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
    assert.equal(await page.locator('#sheet .btn.solid').textContent(), 'Remove');
    await page.getByRole('button', { name: 'Remove' }).click();
    assert.deepEqual(await answers(page, 'confirm'), [true]);
  } finally { await context.close(); }
});

test('a function value reads the input as it was when the button was pressed', async () => {
  const { page, context } = await shell();
  try {
    await openSheet(page, 'input', 'input');
    await page.locator('#code').fill('K7MD-Q2XP');
    await page.getByRole('button', { name: 'Link' }).click();
    assert.deepEqual(await answers(page, 'input'), ['K7MD-Q2XP']);
  } finally { await context.close(); }
});

test('a sheet replaces a shown one, and Escape afterwards reaches neither', async () => {
  const { page, context } = await shell();
  try {
    await openSheet(page, 'first');
    await openSheet(page, 'second');
    assert.equal(await page.locator('#sheet h3').textContent(), 'second');
    await page.keyboard.press('Escape');
    assert.deepEqual(await answers(page, 'second'), [null]);
    await page.keyboard.press('Escape');
    assert.deepEqual(await answers(page, 'first'), [], 'the replaced sheet never answers');
    assert.deepEqual(await answers(page, 'second'), [null], 'a sheet answers once');
  } finally { await context.close(); }
});

test('a menu row answers with its act; Escape gives no choice', async () => {
  const { page, context } = await shell();
  try {
    await openSheet(page, 'pick', 'menu');
    await page.getByRole('button', { name: 'Remove' }).click();
    assert.deepEqual(await answers(page, 'pick'), ['remove']);
    await openSheet(page, 'escape', 'menu');
    await page.keyboard.press('Escape');
    assert.deepEqual(await answers(page, 'escape'), [null]);
  } finally { await context.close(); }
});

test('closeSheet presses the first button, and does nothing without a sheet', async () => {
  const { page, context } = await shell();
  try {
    await call(page, 'closeSheet');
    await openSheet(page, 'confirm', 'confirm');
    await call(page, 'closeSheet');
    assert.deepEqual(await answers(page, 'confirm'), [false]);
    assert.equal(await call(page, 'sheetOpen'), false);
  } finally { await context.close(); }
});

test('a second toast shows at once and stays 2600 ms from its own start, as plain text', async () => {
  const { page, context } = await shell();
  try {
    await page.clock.install();
    const toast = page.locator('#toast');
    await call(page, 'toast', 'First');
    await page.clock.runFor(2000);
    await call(page, 'toast', '<b>Second</b>');
    assert.equal(await toast.textContent(), '<b>Second</b>');
    assert.equal(await toast.locator('b').count(), 0);
    await page.clock.runFor(2000); // past the first toast's end
    assert.match(await toast.getAttribute('class'), /\bon\b/);
    await page.clock.runFor(700);
    assert.doesNotMatch(await toast.getAttribute('class') ?? '', /\bon\b/);
  } finally { await context.close(); }
});
