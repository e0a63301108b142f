// The look: the phone layout at 720 px and below, light and dark colours, the slot's frame,
// a long name in the strip, and motion only without a reduced-motion preference.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openShell } from '../lib/shell.mjs';
import { offlineShellSuite } from '../lib/page_suite.mjs';

const web = offlineShellSuite();

function shell(options) {
  return openShell(web.browser, web.site, { api: web.offline, storage: { 'qb:welcomed': '1' }, ...options });
}

const shown = (page, selector) => page.locator(selector).first().isVisible();
const style = (page, selector, prop) => page.locator(selector).first().evaluate((el, p) => getComputedStyle(el)[p], prop);

test('720 px and less is the phone layout; 721 px the wide one', async () => {
  const cases = [
    { width: 721, tabs: true, bottombar: false, keyHint: true, h1: '28px' },
    { width: 720, tabs: false, bottombar: true, keyHint: false, h1: '24px' },
    { width: 360, tabs: false, bottombar: true, keyHint: false, h1: '24px' },
  ];
  for (const c of cases) {
    const { page, context } = await shell({ viewport: { width: c.width, height: 700 } });
    try {
      const got = {
        width: c.width,
        tabs: await shown(page, '.top .tabs'),
        bottombar: await shown(page, '.bottombar'),
        keyHint: await shown(page, '#view .row .k'),
        h1: await style(page, '#view h1', 'fontSize'),
      };
      assert.deepEqual(got, c);
      if (c.bottombar) {
        const bar = await page.locator('.bottombar').boundingBox();
        assert.equal(Math.round(bar.y + bar.height), 700, 'the bar sits on the bottom edge');
        assert.equal(await page.locator('.bottombar a.on').textContent(), '▤Shelf');
      }
    } finally { await context.close(); }
  }
});

test('colours follow the light or dark preference, the slot frame included', async () => {
  const cases = [
    { scheme: 'light', width: 1100, paper: 'rgb(255, 255, 255)', ink: 'rgb(0, 0, 0)', chrome: 'rgb(232, 232, 236)', controls: 'light' },
    { scheme: 'dark', width: 1100, paper: 'rgb(0, 0, 0)', ink: 'rgb(255, 255, 255)', chrome: 'rgb(25, 25, 29)', controls: 'dark' },
    // On a phone the running cartridge's bar and edges take the page colour.
    { scheme: 'light', width: 720, paper: 'rgb(255, 255, 255)', ink: 'rgb(0, 0, 0)', chrome: 'rgb(255, 255, 255)', controls: 'light' },
    { scheme: 'dark', width: 720, paper: 'rgb(0, 0, 0)', ink: 'rgb(255, 255, 255)', chrome: 'rgb(0, 0, 0)', controls: 'dark' },
  ];
  for (const c of cases) {
    const { page, context } = await shell({ colorScheme: c.scheme, viewport: { width: c.width, height: 700 } });
    try {
      const label = `${c.scheme} at ${c.width}`;
      assert.equal(await style(page, 'body', 'backgroundColor'), c.paper, label);
      assert.equal(await style(page, 'body', 'color'), c.ink, label);
      assert.equal(await style(page, ':root', 'colorScheme'), c.controls, label);
      await page.locator('#view button.row').first().click();
      await page.locator('#slot:not([hidden])').waitFor();
      assert.equal(await style(page, '#slot', 'backgroundColor'), c.chrome, label);
      assert.equal(await style(page, 'body', 'backgroundColor'), c.chrome, `${label}: the page edges match the frame`);
      assert.equal(await style(page, '#slot .frame-wrap', 'backgroundColor'), c.paper, label);
      await page.keyboard.press('Escape');
      assert.equal(await style(page, 'body', 'backgroundColor'), c.paper, `${label}: back after the eject`);
    } finally { await context.close(); }
  }
});

test('a long name in the strip ends in an ellipsis and keeps the buttons on the bar', async () => {
  for (const width of [1100, 360]) {
    const { page, context } = await shell({ viewport: { width, height: 700 }, hash: '#/play/builtin/dice' });
    try {
      await page.locator('#slot:not([hidden])').waitFor();
      await page.evaluate(() => { document.querySelector('#slot .name').textContent = 'A cartridge with a very long name indeed, '.repeat(6); });
      const title = page.locator('#slot .slot-title');
      assert.equal(await title.evaluate((el) => el.scrollWidth > el.clientWidth), true, `${width}: the title overflows`);
      assert.equal(await style(page, '#slot .slot-title', 'textOverflow'), 'ellipsis');
      await page.locator('#slot .share-btn').evaluate((b) => { b.hidden = false; });
      for (const button of ['.eject', '.share-btn', '.more-btn']) {
        const box = await page.locator(`#slot ${button}`).boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= width, `${width}: ${button} stays on the bar`);
      }
      assert.equal(await shown(page, '#slot .eject span'), width > 720, `${width}: the word Shelf on the eject button`);
    } finally { await context.close(); }
  }
});

test('the caret blinks only without a reduced-motion preference', async () => {
  for (const [reducedMotion, want] of [['no-preference', 'caret-blink'], ['reduce', 'none']]) {
    const { page, context } = await shell({ reducedMotion });
    try {
      assert.equal(await style(page, '.top .mark .caret', 'animationName'), want, reducedMotion);
    } finally { await context.close(); }
  }
});

test('the sheet fills a phone screen and centres on a wide one', async () => {
  for (const [width, full] of [[1100, false], [720, true]]) {
    const { page, context } = await shell({ viewport: { width, height: 700 } });
    try {
      await page.evaluate(() => import('./app.js').then((m) => { m.sheet('<h3>Hello</h3>'); }));
      const box = await page.locator('#sheet .sheet-body').boundingBox();
      if (full) assert.deepEqual([box.x, box.width, box.height], [0, width, 700]);
      else assert.ok(box.width === 460 && Math.round(box.x) === (width - 460) / 2, JSON.stringify(box));
    } finally { await context.close(); }
  }
});

test('the veil behind a sheet sets the page apart in both schemes', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const { page, context } = await shell({ colorScheme });
    try {
      await page.evaluate(() => import('./app.js').then((m) => { m.sheet('<h3>Hello</h3>'); }));
      // How far the veil moves the page's own background, in 0…255 of grey.
      const shift = await page.evaluate(() => {
        const rgba = (text) => (text.match(/[\d.]+/g) || []).map(Number);
        const [vr, vg, vb, va = 1] = rgba(getComputedStyle(document.getElementById('sheet')).backgroundColor);
        const [pr, pg, pb] = rgba(getComputedStyle(document.body).backgroundColor || 'rgb(255,255,255)');
        const grey = (r, g, b) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const page = grey(pr, pg, pb);
        return Math.abs(page - (va * grey(vr, vg, vb) + (1 - va) * page));
      });
      assert.ok(shift >= 20, `${colorScheme}: the veil moves the page by only ${shift.toFixed(1)}`);
    } finally { await context.close(); }
  }
});
