// The shell against the real service on loopback: the page served by the service's --web, every
// call signed by the page and accepted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openShell, viewText } from '../lib/shell.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const web = serviceSuite();

/** The shell as the service serves it, at {url}/app/index.html?api={url}. */
function shell(options = {}) {
  return openShell(web.browser, `${web.url}/app`, {
    api: web.url, ...options, storage: { 'qb:welcomed': '1', ...options.storage },
  });
}

const inPage = (page, fn) => page.evaluate(async (src) => {
  const [app, apiModule] = await Promise.all([import('./app.js'), import('./api.js')]);
  return new Function('app', 'apiModule', `return (${src})(app, apiModule);`)(app, apiModule);
}, fn.toString());

test('online, the Me tab shows the fingerprint, "connected" and this device', async () => {
  const { page, context } = await shell({ hash: '#/me' });
  try {
    const { key, print, me, online } = await inPage(page, async (app, m) => ({
      key: (await m.getIdentity()).key, print: await m.fingerprint(), me: app.state.me, online: app.state.online,
    }));
    assert.equal(online, true);
    assert.equal(me.device, key, 'the service knows this device by its key');
    const text = await viewText(page);
    assert.match(text, new RegExp(`Key ${print}`));
    const named = await inPage(page, (app) => app.deviceName());
    assert.ok(text.includes(`${named} · this one`), 'the first device, made without a name, names itself as a linked one would');
    assert.ok(text.includes(`stored by the Quillbin service at ${new URL(web.url).host}, in its operator's own database`), text);
    assert.ok(text.endsWith(`${web.url} · connected`), text.slice(-80));
    assert.equal(await page.locator('#view [data-remove]').count(), 0, 'a lone device has nothing to remove');
  } finally { await context.close(); }
});

test('the page\'s signed calls are accepted: queries, bodies and the error envelope', async () => {
  const { page, context } = await shell();
  try {
    const got = await inPage(page, async (app, m) => {
      const outcome = (p) => p.then((body) => ({ ok: true, body }), (err) => ({ ok: false, status: err.status, code: err.code, message: err.message }));
      return {
        me: await outcome(m.api('GET', '/v1/me')),
        fetch: await outcome(m.api('GET', '/v1/store/builtin%3Anotes?since=0')),
        name: await outcome(m.api('POST', '/v1/me', { display_name: 'Ada' })),
        missing: await outcome(m.api('GET', '/v1/nothing-here')),
      };
    });
    assert.equal(got.me.ok, true, JSON.stringify(got.me));
    assert.equal(got.fetch.ok, true, JSON.stringify(got.fetch));
    assert.equal(got.name.ok, true, JSON.stringify(got.name));
    assert.equal(got.missing.ok, false);
    assert.equal(got.missing.status, 404);
    assert.ok(got.missing.message && got.missing.code !== 'offline', JSON.stringify(got.missing));
  } finally { await context.close(); }
});

test('saving the name in the Me tab: trimmed, never only spaces, a long one cut after a word', async () => {
  const { page, context } = await shell({ hash: '#/me' });
  const long = 'Maria Fernanda Consuelo de la Santísima Trinidad';  // 48 characters
  try {
    for (const [typed, kept, said] of [
      ['  Grace  ', 'Grace', 'Saved.'],
      ['    ', 'Grace', "Type a name: it can't be only spaces."],
      [long, 'Maria Fernanda Consuelo de la Santísima…', 'Saved.'],
      [`Ana ${'b'.repeat(40)}`, 'Ana…', 'Saved.'],
      ['x'.repeat(45), 'x'.repeat(39) + '…', 'Saved.'],
    ]) {
      await page.locator('#display-name').fill(typed);
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.getByRole('button', { name: 'Save' }).click();
      await page.waitForFunction((t) => document.getElementById('toast').textContent === t, said);
      assert.equal(await inPage(page, (app) => app.state.me.person.display_name), kept, typed);
    }
  } finally { await context.close(); }
});

test('a load of the cloud shelf is cached for the next start', async () => {
  const { page, context } = await shell();
  try {
    const cache = JSON.parse(await page.evaluate(() => localStorage.getItem('qb:cache')));
    assert.deepEqual(Object.keys(cache).sort(), ['carts', 'rooms']);
    assert.ok(Array.isArray(cache.carts) && Array.isArray(cache.rooms));
    assert.match(await viewText(page), /Slot in a cartridge\. Make new ones with your own AI\./);
  } finally { await context.close(); }
});
