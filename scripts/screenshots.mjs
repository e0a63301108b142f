// Takes the docs' pictures of the shelf, Groceries and Dice, in light and dark:
//   node scripts/screenshots.mjs
// The page runs from a static server; the person's record, cloud shelf and the cartridges' stored
// lists are staged in its state.
import path from 'node:path';
import { launchBrowser } from '../tests/lib/browser.mjs';
import { serveDir } from '../tests/lib/static.mjs';
import { ROOT, WEB } from '../tests/lib/paths.mjs';
import { closedPort, openShell } from '../tests/lib/shell.mjs';
import { shelfCache, meRecord } from '../tests/web/fixtures/shelf.mjs';

/** The built-ins pictured, each with what it has stored and when its page is drawn. */
function builtinScenes() {
  const at = (min) => new Date(Date.now() - min * 60000).toISOString();
  const item = (name, min, done = false) => ({ name, done, at: at(min), by: 'me', byName: 'You' });
  const items = {
    'item:1': item('Oat milk', 50), 'item:2': item('Sourdough bread', 40), 'item:3': item('Tomatoes', 30),
    'item:4': item('Olive oil', 20), 'item:5': item('Bananas', 45, true), 'item:6': item('Coffee', 35, true),
  };
  const roll = (values, min) => ({ values, by: 'me', byName: 'You', at: at(min) });
  const history = [roll([4, 6], 1), roll([2, 5], 3), roll([6, 6], 8), roll([1, 3], 12), roll([5, 2], 30)];
  return [
    ['groceries', { 'qb:store:builtin:groceries:items': items }, () => document.querySelectorAll('#todo .row').length === 4],
    ['dice', { 'qb:store:builtin:dice:history': history, 'qb:store:builtin:dice:settings': { count: 2 } },
      () => document.getElementById('total').textContent === '10'],
  ];
}

/** The slot's frame once it shows `src`. */
async function waitForFrame(page, src) {
  await page.waitForFunction((src) => document.querySelector(`#slot iframe[src="${src}"]`), src);
  for (const end = Date.now() + 15000; Date.now() < end;) {
    const frame = page.frames().find((f) => f.url().endsWith(src));
    if (frame) return frame;
    await page.waitForTimeout(50);
  }
  throw new Error(`no frame showing ${src}`);
}

const site = await serveDir(WEB);
const { browser, close } = await launchBrowser();
try {
  const api = `http://127.0.0.1:${await closedPort()}`;
  const cache = shelfCache();
  // A tidy shelf for the picture: what a person with a few cartridges of their own sees.
  cache.carts = cache.carts.filter((c) => ['c_water', 'c_reading', 'c_habit'].includes(c.id));
  cache.rooms = cache.rooms.filter((r) => r.id === 'r_family');
  for (const scheme of ['light', 'dark']) {
    const { page, context } = await openShell(browser, site.url, {
      api, colorScheme: scheme, storage: { 'qb:cache': cache, 'qb:welcomed': '1' },
    });
    await page.evaluate(async (me) => {
      const m = await import('./app.js');
      Object.assign(m.state, { online: true, me });
      await m.render();
    }, meRecord({ devices: [{ key: 'ed25519:this', name: 'Laptop', role: 'full' }] }));
    await page.waitForLoadState('networkidle');
    await page.screenshot({ path: path.join(ROOT, 'docs', `shelf-${scheme}.png`) });
    await context.close();
    for (const [slug, store, ready] of builtinScenes()) {
      const shot = await openShell(browser, site.url, {
        api, colorScheme: scheme, hash: `#/play/builtin/${slug}`,
        storage: { 'qb:cache': cache, 'qb:welcomed': '1', ...store },
      });
      const frame = await waitForFrame(shot.page, `cartridges/${slug}/index.html`);
      await frame.waitForFunction(ready);
      await shot.page.screenshot({ path: path.join(ROOT, 'docs', `${slug}-${scheme}.png`) });
      await shot.context.close();
    }
  }
} finally {
  await close();
  await site.close();
}
