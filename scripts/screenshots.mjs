// Takes the shelf's pictures for the docs, in light and dark: node scripts/screenshots.mjs
// The page runs from a static server; the person's record and cloud shelf are staged in its state.
import path from 'node:path';
import { launchBrowser } from '../tests/lib/browser.mjs';
import { serveDir } from '../tests/lib/static.mjs';
import { ROOT, WEB } from '../tests/lib/paths.mjs';
import { closedPort, openShell } from '../tests/lib/shell.mjs';
import { shelfCache, meRecord } from '../tests/web/fixtures/shelf.mjs';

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
  }
} finally {
  await close();
  await site.close();
}
