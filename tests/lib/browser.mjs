// Debian's Chromium driven by playwright-core (no browser download). Pages run in its headless
// shell, which spends about half the CPU time of the full browser on the same page. The shell
// refuses web notifications whatever the context grants, so a file whose pages show them asks
// for the full browser.
import { chromium } from 'playwright-core';
import { tempDir } from './tmp.mjs';

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

/**
 * launchBrowser({ full }) → { browser, close() }. `full`: the full browser, where granted
 * notifications show and whose timing is what people meet (the benchmarks). Chromium's temp
 * folders stay in the test's own folder.
 */
export async function launchBrowser({ full = false } = {}) {
  const tmp = tempDir('qb-chromium-');
  const browser = await chromium.launch({
    executablePath: full ? '/usr/bin/chromium' : '/usr/bin/chromium-headless-shell',
    args: FLAGS, env: { ...process.env, TMPDIR: tmp.dir },
  });
  return { browser, async close() { await browser.close(); tmp.cleanup(); } };
}
