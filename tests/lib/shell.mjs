// Opens the shell page in Chromium for a test: a fresh browser context per case (so local storage
// and IndexedDB start empty), storage seeded before the first load, the start sequence awaited.
import net from 'node:net';
import { deadline } from './wait.mjs';

/** A loopback port with nothing listening on it: the service "can't be reached". */
export async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/**
 * openShell(browser, base, options) → { context, page, errors }
 *   base      the origin that serves the page's folder (static server or the service's /app)
 *   api       the service address given as ?api= (omitted when null)
 *   hash      the fragment to start at, such as "#/me"
 *   storage   local storage entries to put in place before the page first loads
 *   init      a function (or [function, arg]) run in the page before its scripts, on every load
 *   viewport, colorScheme, reducedMotion: as for a playwright context
 *   wait      false to return without waiting for the start sequence
 *   clock     true to give the page playwright's fake clock from its first script on
 */
export async function openShell(browser, base, {
  api = null, hash = '', storage = null, init = null, viewport = { width: 1100, height: 760 },
  colorScheme = 'light', reducedMotion = 'reduce', wait = true, path = '/index.html', clock = false,
} = {}) {
  const context = await browser.newContext({ viewport, colorScheme, reducedMotion, locale: 'en-US' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  if (storage) {
    await page.goto(`${base}/cartridges/index.json`);
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    }, storage);
  }
  if (clock) await page.clock.install();
  if (init) await (Array.isArray(init) ? page.addInitScript(init[0], init[1]) : page.addInitScript(init));
  const query = api ? `?api=${encodeURIComponent(api)}` : '';
  await page.goto(`${base}${path}${query}${hash}`);
  if (wait) await started(page);
  return { context, page, errors };
}

/** Waits until the shell's start sequence has run; fails after `timeout` ms. */
export function started(page, timeout = 30000) {
  return deadline(page.evaluate(() => import('./app.js').then((m) => m.started)), "the shell's start sequence to end", timeout);
}

/** Calls one export of the page's own app.js (or `module`) with JSON-able arguments. */
export function call(page, name, ...args) {
  return page.evaluate(async ([n, a]) => {
    const m = await import('./app.js');
    return m[n](...a);
  }, [name, args]);
}

/** Calls one export of a module of the page (such as "./api.js"). */
export function callIn(page, module, name, ...args) {
  return page.evaluate(async ([mod, n, a]) => {
    const m = await import(mod);
    return m[n](...a);
  }, [module, name, args]);
}

/** The words of the view area as written (not as styled: headings keep their case), without glyph letters. */
export function viewText(page) {
  return page.evaluate(() => {
    const words = [];
    const walk = document.createTreeWalker(document.getElementById('view'), NodeFilter.SHOW_TEXT);
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      if (!node.parentElement.closest('svg')) words.push(node.textContent);
    }
    return words.join(' ').replace(/\s+/g, ' ').trim();
  });
}

/** A loopback service that accepts connections and never answers: start-up waits on it forever. */
export async function silentService() {
  const sockets = new Set();
  const server = net.createServer((socket) => { sockets.add(socket); socket.on('error', () => {}); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => { for (const s of sockets) s.destroy(); server.close(resolve); }),
  };
}
