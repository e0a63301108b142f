// The Me view's notification row: the state it shows, "Turn on" and "Test", through Chromium's
// own notification permission and through the desktop program's bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openShell } from '../lib/shell.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';
import { recordNotifications } from '../lib/web_notifications.mjs';

const web = serviceSuite({ full: true });

/** The desktop program's notification service: not granted until asked, then granted. */
function desktopNotifications() {
  let granted = false;
  window.sent = [];
  window.quillbinNative = { notification: {
    isPermissionGranted: async () => granted,
    requestPermission: async () => { granted = true; return 'granted'; },
    sendNotification: (n) => { window.sent.push(n); },
  } };
}

const row = (page) => page.locator('#view dt:text-is("Notifications") + dd');

async function me(init, grant = false) {
  const opened = await openShell(web.browser, `${web.url}/app`, {
    api: web.url, hash: '#/me', storage: { 'qb:welcomed': '1' }, init,
  });
  if (grant) await opened.context.grantPermissions(['notifications'], { origin: web.url });
  await opened.page.evaluate(() => import('./app.js').then((m) => m.render()));
  return opened;
}

test('in a browser: the row follows the permission, and Test says whether it showed', async () => {
  let { page, context } = await me(recordNotifications);
  try {
    assert.equal(await row(page).innerText(), 'Turn on · Test');
    await row(page).getByText('Test').click();
    await page.locator('#toast.on', { hasText: 'Notifications are off for Quillbin.' }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.shown), []);
  } finally { await context.close(); }

  ({ page, context } = await me(recordNotifications, true));
  try {
    assert.equal(await row(page).innerText(), 'On · Test');
    await row(page).getByText('Test').click();
    await page.locator('#toast.on', { hasText: 'Sent a test notification.' }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.shown), [{ title: 'Quillbin', body: 'Notifications work on this device.' }]);
  } finally { await context.close(); }
});

test('in the desktop program: Turn on asks its service, Test sends through it', async () => {
  const { page, context } = await me(desktopNotifications);
  try {
    assert.equal(await row(page).innerText(), 'Turn on · Test');
    await row(page).getByText('Turn on').click();
    await page.locator('#view dd', { hasText: /^On · Test$/ }).waitFor();
    await row(page).getByText('Test').click();
    await page.locator('#toast.on', { hasText: 'Sent a test notification.' }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.sent), [{ title: 'Quillbin', body: 'Notifications work on this device.' }]);
    assert.match(await page.locator('#view').innerText(), /Runs as\s+App · linux/);
  } finally { await context.close(); }
});
