// The built-ins' share-page demos in Chromium: pages without script whose every movement runs on
// one 12 s loop, that rest on the story's finished picture under reduced motion, switch story at
// their breakpoint and take their colours from their cartridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { offlineShellSuite } from '../lib/page_suite.mjs';

const web = offlineShellSuite();

// Per demo: its breakpoint, and a moment of the loop that shows the finished story.
const DEMOS = [
  { slug: 'notes', name: 'Notes', wide: 760, finished: 10.5 },
  { slug: 'timer', name: 'Timer', wide: 820, finished: 10.0 },
  { slug: 'groceries', name: 'Groceries', wide: 900, finished: 11.0 },
  { slug: 'dice', name: 'Dice', wide: 900, finished: 10.0 },
];

async function openDemo(slug, { width = 390, reducedMotion = 'no-preference', colorScheme = 'light' } = {}) {
  const context = await web.browser.newContext({ viewport: { width, height: 760 }, reducedMotion, colorScheme });
  const page = await context.newPage();
  await page.goto(`${web.site}/cartridges/${slug}/demo/index.html`);
  return { context, page };
}

/** Waits until the page's fonts are in and two frames have been painted since. */
function settled(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  });
}

/** The share of pixels (0..1) that differ between two PNG screenshots, counted in the page. */
function differingShare(page, a, b) {
  return page.evaluate(async ([a, b]) => {
    const load = async (b64) => createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
    const [x, y] = await Promise.all([load(a), load(b)]);
    const read = (img) => {
      const c = new OffscreenCanvas(img.width, img.height).getContext('2d');
      c.drawImage(img, 0, 0);
      return c.getImageData(0, 0, img.width, img.height).data;
    };
    const p = read(x), q = read(y);
    let off = 0;
    for (let i = 0; i < p.length; i += 4) {
      if (Math.abs(p[i] - q[i]) + Math.abs(p[i + 1] - q[i + 1]) + Math.abs(p[i + 2] - q[i + 2]) > 48) off++;
    }
    return off / (p.length / 4);
  }, [a.toString('base64'), b.toString('base64')]);
}

test('each demo is one page without script, and all of its movement shares the 12 s loop', async () => {
  for (const { slug, name, wide } of DEMOS) {
    for (const width of [390, wide + 100]) {
      const { context, page } = await openDemo(slug, { width });
      const seen = await page.evaluate(() => ({
        scripts: document.querySelectorAll('script').length,
        handlers: [...document.querySelectorAll('*')].some((el) => [...el.attributes].some((a) => a.name.startsWith('on'))),
        title: document.title,
        lang: document.documentElement.lang,
        viewport: document.querySelector('meta[name=viewport]').content,
        timings: [...new Set(document.getAnimations().map((a) => {
          const t = a.effect.getTiming();
          return `${t.duration}/${t.iterations}`;
        }))],
        running: document.getAnimations().length,
      }));
      assert.deepEqual({ ...seen, running: seen.running > 5 }, {
        scripts: 0, handlers: false, title: `${name} demo`, lang: 'en', viewport: 'width=device-width, initial-scale=1',
        timings: ['12000/Infinity'], running: true,
      }, `${slug} at ${width} px`);
      await context.close();
    }
  }
});

test('under reduced motion each demo rests on its finished picture, without tap rings, caret or passing notices', async () => {
  for (const { slug, wide, finished } of DEMOS) {
    for (const width of [390, wide + 100]) {
      const still = await openDemo(slug, { width, reducedMotion: 'reduce' });
      const quiet = await still.page.evaluate(() => {
        const shown = (el) => { const s = getComputedStyle(el); return s.display !== 'none' && s.visibility !== 'hidden' && Number(s.opacity) > 0; };
        return {
          animations: document.getAnimations().length,
          taps: [...document.querySelectorAll('.tap')].filter(shown).length,
          carets: [...document.querySelectorAll('.caret')].filter(shown).length
            + [...document.querySelectorAll('.ty')].filter((el) => getComputedStyle(el).borderRightColor !== 'rgba(0, 0, 0, 0)').length,
          notices: [...document.querySelectorAll('.notice')].filter(shown).length,
        };
      });
      assert.deepEqual(quiet, { animations: 0, taps: 0, carets: 0, notices: 0 }, `${slug} at ${width} px`);
      // The still picture is the story's end: the same as the moving page held at that moment.
      // Each page is drawn once its fonts are in and the held moment has been painted: a busy
      // machine may otherwise catch a frame from before the seek.
      const moving = await openDemo(slug, { width });
      await moving.page.evaluate(async (t) => {
        const all = document.getAnimations();
        all.forEach((a) => { a.pause(); a.currentTime = t * 1000; });
        await Promise.all(all.map((a) => a.ready));
      }, finished);
      await Promise.all([still.page, moving.page].map(settled));
      const share = await differingShare(still.page, await still.page.screenshot(), await moving.page.screenshot());
      assert.ok(share < 0.005, `${slug} at ${width} px: ${(share * 100).toFixed(2)} % of the still picture differs from the story's end`);
      await still.context.close();
      await moving.context.close();
    }
  }
});

test('crossing the breakpoint switches between the phone and the computer story', async () => {
  const { context, page } = await openDemo('notes', { width: 759 });
  const story = () => page.evaluate(() => getComputedStyle(document.querySelector('.row.new')).animationName);
  assert.equal(await story(), 'row-phone');
  await page.setViewportSize({ width: 760, height: 760 });
  assert.equal(await story(), 'row-wide');
  await context.close();
  const g = await openDemo('groceries', { width: 899 });
  const panel = () => g.page.evaluate(() => ['.presence', '.people', '.keys'].map((s) => getComputedStyle(document.querySelector(s)).display !== 'none'));
  assert.deepEqual(await panel(), [true, false, false]);
  await g.page.setViewportSize({ width: 900, height: 760 });
  assert.deepEqual(await panel(), [false, true, true]);
  await g.context.close();
});

test('each demo takes its cartridge\'s colours in light and in dark', async () => {
  for (const { slug } of DEMOS) {
    for (const colorScheme of ['light', 'dark']) {
      const context = await web.browser.newContext({ colorScheme });
      const page = await context.newPage();
      const colours = async (url) => {
        await page.goto(url);
        return page.evaluate(() => {
          const root = getComputedStyle(document.documentElement);
          const names = [...document.styleSheets].flatMap((s) => [...s.cssRules]).flatMap(function all(r) {
            return r.selectorText === ':root' ? [...r.style] : r.cssRules ? [...r.cssRules].flatMap(all) : [];
          }).filter((n) => n.startsWith('--'));
          return { body: getComputedStyle(document.body).backgroundColor, vars: Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()])) };
        });
      };
      const cart = await colours(`${web.site}/cartridges/${slug}/index.html`);
      const demo = await colours(`${web.site}/cartridges/${slug}/demo/index.html`);
      const shared = Object.keys(demo.vars).filter((n) => n in cart.vars && /^--(accent|btn|on-btn|on-accent|bg|side|surface|card|raised|ink|mute|line|face|slab|live|disc|track|tick|current)$/.test(n));
      assert.ok(shared.length >= 4, `${slug} shares its colour names with its cartridge`);
      assert.deepEqual(Object.fromEntries(shared.map((n) => [n, demo.vars[n]])), Object.fromEntries(shared.map((n) => [n, cart.vars[n]])), `${slug} in ${colorScheme}`);
      assert.equal(demo.body, cart.body, `${slug}'s background in ${colorScheme}`);
      await context.close();
    }
  }
});
