// Devices of people for linking tests: each device is its own Chromium context (its own key)
// showing the shell that the real service serves, plus small readers of what the screen shows.
import { openShell } from './shell.mjs';

/**
 * openDevice(browser, service, options) → { context, page, errors }: the shell at
 * {url}/app/index.html?api={url}, without the first-run welcome unless `welcome` is true.
 */
export function openDevice(browser, service, { welcome = false, storage = {}, ...options } = {}) {
  return openShell(browser, `${service.url}/app`, {
    api: service.url, ...options, storage: { ...(welcome ? {} : { 'qb:welcomed': '1' }), ...storage },
  });
}

/** Runs `fn(app, apiModule, arg)` in the page with its own app.js and api.js. */
export function inApp(page, fn, arg) {
  return page.evaluate(async ([src, a]) => {
    const [app, apiModule] = await Promise.all([import('./app.js'), import('./api.js')]);
    return new Function('app', 'apiModule', 'arg', `return (${src})(app, apiModule, arg);`)(app, apiModule, a);
  }, [fn.toString(), arg]);
}

/** Waits until the toast reads `text` exactly. */
export function waitToast(page, text, timeout = 15000) {
  return page.waitForFunction((t) => document.getElementById('toast').textContent === t, text, { timeout });
}

/** Waits for a sheet whose heading reads `heading`; answers the sheet's text. */
export async function waitSheet(page, heading, timeout = 15000) {
  await page.waitForFunction((h) => {
    const el = document.getElementById('sheet');
    return !el.hidden && el.querySelector('h3')?.textContent === h;
  }, heading, { timeout });
  return page.evaluate(() => document.getElementById('sheet').innerText.replace(/\s+/g, ' ').trim());
}

/** Waits until no sheet is shown. */
export function waitNoSheet(page, timeout = 15000) {
  return page.waitForFunction(() => document.getElementById('sheet').hidden, null, { timeout });
}

/** The check words of the shown sheet, one per span of `.words`. */
export function sheetWords(page) {
  return page.evaluate(() => [...document.querySelectorAll('#sheet .words span')].map((s) => s.textContent));
}

/** Presses the shown sheet's button labelled `label`. */
export function press(page, label) {
  return page.locator('#sheet .sheet-actions button', { hasText: label }).click();
}

/** Shows a link code on `page` (as "Link a device" on the Me tab does); answers the code shown. */
export async function showCode(page) {
  await inApp(page, (app) => { app.pairCode(); });
  await waitSheet(page, 'Link a device');
  return page.locator('#sheet .code-big').textContent();
}

/** Types `code` into the claim sheet of `page` (already open) and continues. */
export async function typeCode(page, code) {
  await waitSheet(page, 'Enter a link code');
  await page.locator('#link-code').fill(code);
  await press(page, 'Continue');
}

/** The devices that the page's own record lists, as sorted keys. */
export function deviceKeys(page) {
  return inApp(page, (app) => (app.state.me?.devices || []).map((d) => d.key).sort());
}
