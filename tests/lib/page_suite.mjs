// What a file of page tests starts once and shares between its tests: one Chromium, and where
// the shell's page comes from. Call one of these at the top of the file: it adds the file's
// `before` and `after` hooks, and the fields of the answer are set from the first test on.
// `{ full: true }` gives the full browser, for pages that show web notifications
// (tests/lib/browser.mjs).
import { after, before } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { WEB } from './paths.mjs';
import { startServer } from './server.mjs';
import { closedPort } from './shell.mjs';
import { serveDir } from './static.mjs';

/**
 * offlineShellSuite() → { browser, site, offline }
 *   site     the address of a static server of the web folder (the shell at {site}/index.html)
 *   offline  a service address where nothing listens: the service "can't be reached"
 */
export function offlineShellSuite(options) {
  const suite = {};
  let chromium, files;
  before(async () => {
    chromium = await launchBrowser(options);
    files = await serveDir(WEB);
    Object.assign(suite, { browser: chromium.browser, site: files.url, offline: `http://127.0.0.1:${await closedPort()}` });
  });
  after(async () => { await chromium?.close(); await files?.close(); });
  return suite;
}

/**
 * serviceSuite() → { browser, server, url }
 *   server   the real service on loopback (tests/lib/server.mjs), serving the web folder at /app/
 *   url      its address
 */
export function serviceSuite(options) {
  const suite = {};
  let chromium, server;
  before(async () => {
    chromium = await launchBrowser(options);
    server = await startServer();
    Object.assign(suite, { browser: chromium.browser, server, url: server.url });
  });
  after(async () => { await chromium?.close(); await server?.stop(); });
  return suite;
}
