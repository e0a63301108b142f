// The Studio in the shell for page tests: a cloud cartridge of the page's own person, the
// Studio opened on it, and readers of what the panel, the slot and its frame show.
import { probeFiles, uploadCart } from './slot_cart.mjs';
import { call } from './shell.mjs';

const enc = new TextEncoder();

/** Uploads a small cartridge with the real SDK ("first" in its page), opens it and presses Edit; answers its id. */
export async function openStudioOn(page, name = 'Counter') {
  const files = { ...probeFiles(name), 'index.html': enc.encode('<!doctype html><script src="blank.js"></script><p>first</p>') };
  const id = await uploadCart(page, name, files);
  await call(page, 'openSlot', 'cloud', id);
  await page.locator('#slot .edit-btn').click();
  await page.locator('#studio .st-composer, #studio .st-guide').first().waitFor({ state: 'attached' });
  await page.waitForFunction(() => import('./app.js').then((m) => m.state.studio.loaded));
  return id;
}

/** The panel's words, spaces squeezed. */
export function studioText(page) {
  return page.evaluate(() => document.getElementById('studio').innerText.replace(/\s+/g, ' ').trim());
}

/** Waits until the panel's words contain `text`; the deadline's failure says what showed. */
export async function waitStudio(page, text, timeout = 15000) {
  try {
    await page.waitForFunction((t) => document.getElementById('studio').innerText.replace(/\s+/g, ' ').includes(t), text, { timeout });
  } catch {
    throw new Error(`the Studio never showed "${text}"; it shows: ${await studioText(page)}`);
  }
}

/** The text of the page loaded in the slot's frame, once it contains `marker`. */
export async function waitFrame(page, marker, timeout = 15000) {
  await page.waitForFunction(async (m) => {
    const f = document.querySelector('#slot iframe');
    return !!f && f.getAttribute('src').length > 0 && (await fetch(f.src).then((r) => r.text(), () => '')).includes(m);
  }, marker, { timeout });
}

/** Types a prompt and presses Enter, as a person at a keyboard sends it. */
export async function sendPrompt(page, prompt) {
  await page.locator('#studio-prompt').fill(prompt);
  await page.locator('#studio-prompt').press('Enter');
}

/** The slot's title: its name, and "DRAFT" while a draft is shown. */
export function slotTitle(page) {
  return page.locator('#slot .name').textContent();
}
