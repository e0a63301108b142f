// Debian's Chromium driven by playwright-core (no browser download).
import { chromium } from 'playwright-core';
import { tempDir } from './tmp.mjs';

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

/** launchBrowser() → { browser, close() }. Chromium's temp folders stay in the test's own folder. */
export async function launchBrowser() {
  const tmp = tempDir('qb-chromium-');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', args: FLAGS, env: { ...process.env, TMPDIR: tmp.dir },
  });
  return { browser, async close() { await browser.close(); tmp.cleanup(); } };
}
