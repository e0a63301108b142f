// Linking devices with codes: two Chromium contexts are two devices (two keys) of the shell that
// one real service serves; an AI agent is a signed node client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeClient } from '../lib/client.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';
import { viewText } from '../lib/shell.mjs';
import { waitUntil } from '../lib/wait.mjs';
import {
  deviceKeys, inApp, openDevice, press, sheetWords, showCode, typeCode, waitNoSheet, waitSheet, waitToast,
} from '../lib/devices.mjs';

const NAME = 'Linux PC (web)'; // Chromium on Linux, without the desktop program's bridge
const web = serviceSuite();

const device = (options) => openDevice(web.browser, web.server, options);

/** Both devices, closed together at the end of a case. */
async function twoDevices(optionsB = {}) {
  const a = await device({ hash: '#/me' });
  const b = await device({ hash: '#/me', ...optionsB });
  return { a, b, close: async () => { await a.context.close(); await b.context.close(); } };
}

/** The linking device's approval sheet for `name`; answers its text and words. */
async function approvalOn(page, name = NAME) {
  const text = await waitSheet(page, `Add “${name}” to your Quillbin?`);
  return { text, words: await sheetWords(page) };
}

test('a typed code links a second device: same words on both screens, then both list the same devices', async () => {
  const { a, b, close } = await twoDevices();
  try {
    // "Link a device" on the Me tab of the device that is already the person's.
    const made = a.page.waitForResponse((r) => r.url().endsWith('/v1/links') && r.request().method() === 'POST');
    await a.page.getByRole('button', { name: 'Link a device' }).click();
    const link = await (await made).json();
    const codeText = await waitSheet(a.page, 'Link a device');
    assert.match(codeText, /On the other device, open Quillbin → Me → enter a code, or scan this with its camera\./);
    assert.match(codeText, /Works once, for 5 minutes\. You'll approve the device here before it can see anything\./);
    assert.equal(await a.page.locator('#sheet .code-big').textContent(), link.code);
    assert.equal(await a.page.locator('#sheet .qr svg').count(), 1, 'the QR code is drawn');
    const svg = await a.page.locator('#sheet .qr svg').evaluate((el) => ({
      viewBox: el.getAttribute('viewBox'), width: el.getAttribute('width'), height: el.getAttribute('height'),
    }));
    assert.match(svg.viewBox, /^0 0 \d+ \d+$/);
    assert.deepEqual([svg.width, svg.height], [null, null], 'scalable: the style sheet sizes it');

    // "enter a code" on the new device; the desktop-less page offers no scanner.
    const claimed = [];
    b.page.on('request', (r) => { if (r.url().endsWith('/v1/links/claim')) claimed.push(r.postDataJSON()); });
    await b.page.getByRole('button', { name: 'enter a code' }).click();
    const askText = await waitSheet(b.page, 'Enter a link code');
    assert.match(askText, /From Me → Link a device on a device that's already yours\./);
    assert.deepEqual(await b.page.locator('#sheet .sheet-actions button').allTextContents(), ['Cancel', 'Continue']);
    const input = b.page.locator('#link-code');
    assert.equal(await input.getAttribute('placeholder'), 'K7MD-Q2XP');
    assert.equal(await input.getAttribute('autocomplete'), 'one-time-code');
    assert.equal(await input.getAttribute('autocapitalize'), 'characters');
    await typeCode(b.page, link.code);
    const waitText = await waitSheet(b.page, 'Approve it on your other device');
    assert.match(waitText, /Check that it shows the same words: .* Waiting… This device stays separate until you approve\./);
    assert.deepEqual(claimed, [{ code: link.code, device_name: NAME }]);
    const wordsB = await sheetWords(b.page);
    assert.equal(wordsB.length, 4, wordsB.join(' '));

    // The code sheet gives way to the approval sheet, with the same words.
    const { text, words } = await approvalOn(a.page);
    assert.deepEqual(words, wordsB);
    assert.match(text, /Only approve if the other screen shows these words:/);
    assert.match(text, /It will see all your cartridges and live rooms, and can add more devices\./);
    assert.deepEqual(await a.page.locator('#sheet .sheet-actions button').allTextContents(), ['Deny', 'Approve']);
    await press(a.page, 'Approve');
    await waitToast(a.page, `${NAME} linked.`);
    await waitToast(b.page, 'Linked. Welcome back.');
    await waitNoSheet(b.page);

    const keysA = await deviceKeys(a.page);
    await b.page.waitForFunction(() => import('./app.js').then((m) => m.state.me?.devices?.length === 2));
    assert.equal(keysA.length, 2);
    assert.deepEqual(await deviceKeys(b.page), keysA, 'both devices list the same devices');
    const personA = await inApp(a.page, (app) => app.state.me.person.id);
    assert.equal(await inApp(b.page, (app) => app.state.me.person.id), personA, 'one person now');
    // Each Me tab shows both rows, this one marked, the other removable; the first device named
    // itself as the service first heard of it, so the other lists it by name, not as "Device".
    await b.page.waitForFunction((name) => import('./app.js').then((m) => m.state.me.devices.every((d) => d.name === name)), NAME);
    for (const { page } of [a, b]) {
      await inApp(page, (app) => app.render());
      assert.equal(await page.locator('#view .list .row').count(), 2);
      assert.deepEqual((await page.locator('#view .list .row .n').allTextContents()).sort(), [NAME, `${NAME} · this one`]);
      assert.equal((await viewText(page)).match(/· this one/g).length, 1);
      assert.equal(await page.locator('#view [data-remove]').count(), 1);
    }
  } finally { await close(); }
});

test('the #/link/ route claims with the secret of the QR code\'s link, once', async () => {
  const a = await device({ hash: '#/me' });
  let b;
  try {
    const made = a.page.waitForResponse((r) => r.url().endsWith('/v1/links') && r.request().method() === 'POST');
    await showCode(a.page);
    const { secret } = await (await made).json();
    // A device that arrives by the link: no welcome, straight to the waiting sheet on the Me tab.
    b = await device({ welcome: true, hash: `#/link/${secret}` });
    await waitSheet(b.page, 'Approve it on your other device');
    assert.equal(await b.page.evaluate(() => location.hash), '#/me');
    const wordsB = await sheetWords(b.page);
    const { words } = await approvalOn(a.page);
    assert.deepEqual(words, wordsB);
    await press(a.page, 'Approve');
    await waitToast(b.page, 'Linked. Welcome back.');

    const third = await makeClient(web.url);
    const again = await third.call('POST', '/v1/links/claim', { secret, device_name: 'Another' });
    assert.equal(again.status, 404, 'a secret works once');
  } finally { await a.context.close(); await b?.context.close(); }
});

test('anything but "Approve" denies: the button, Escape, a click beside the sheet, a route change', async () => {
  const ways = [
    ['Deny', (page) => press(page, 'Deny')],
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['a click beside it', (page) => page.locator('#sheet').click({ position: { x: 5, y: 5 } })],
    ['a route change', (page) => page.evaluate(() => { location.hash = '#/shelf'; })],
  ];
  for (const [way, answer] of ways) {
    const { a, b, close } = await twoDevices();
    try {
      const code = await showCode(a.page);
      await inApp(b.page, (app) => { app.claimCode(); });
      await typeCode(b.page, code);
      await approvalOn(a.page);
      await answer(a.page);
      await waitToast(a.page, 'Denied.');
      await waitToast(b.page, 'The other device said no.');
      await waitNoSheet(b.page);
      assert.equal((await deviceKeys(a.page)).length, 1, way);
      assert.equal((await deviceKeys(b.page)).length, 1, way);
    } finally { await close(); }
  }
});

test('a link code that expires while shown closes its sheet with a notice', async () => {
  const a = await device({ hash: '#/me', clock: true });
  try {
    await showCode(a.page);
    // Past the five minutes: the next poll finds no claim and sees the code's time has passed.
    await a.page.clock.fastForward('05:03');
    await waitToast(a.page, 'The link code expired.');
    await waitNoSheet(a.page);
  } finally { await a.context.close(); }
});

test('the waiting device hears "expired" when its claim runs out', async () => {
  // The service lets a claim wait ten minutes; this one answer is given in its place.
  const { a, b, close } = await twoDevices();
  try {
    const code = await showCode(a.page);
    await b.page.route(/\/v1\/links\/[^/]+\/status$/, (route) => route.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify({ status: 'expired' }),
    }));
    await inApp(b.page, (app) => { app.claimCode(); });
    await typeCode(b.page, code);
    await waitToast(b.page, 'The request expired. Try again.');
    await waitNoSheet(b.page);
  } finally { await close(); }
});

test('typing a code: empty asks again, spaces and small letters go as typed, a wrong code says why', async () => {
  const { a, b, close } = await twoDevices();
  try {
    const claimed = [];
    b.page.on('request', (r) => { if (r.url().endsWith('/v1/links/claim')) claimed.push(r.postDataJSON().code); });
    await inApp(b.page, (app) => { app.claimCode(); });
    for (const empty of ['', '   ']) {
      await typeCode(b.page, empty);
      await waitToast(b.page, 'Type the code from your other device.');
      await waitSheet(b.page, 'Enter a link code');
    }
    await typeCode(b.page, 'ZZZZ-ZZZ2');
    await b.page.waitForFunction(() => /^That code doesn't work/.test(document.getElementById('toast').textContent));
    await waitNoSheet(b.page);

    const code = await showCode(a.page);
    const typed = `  ${code.toLowerCase()} `;
    await inApp(b.page, (app) => { app.claimCode(); });
    await b.page.locator('#link-code').fill(typed);
    await b.page.locator('#link-code').press('Enter'); // Enter continues, as the button does
    await waitSheet(b.page, 'Approve it on your other device');
    assert.deepEqual(claimed, ['ZZZZ-ZZZ2', typed]);
    // Cancel tells the service nothing: the claim still waits on the other device.
    await press(b.page, 'Cancel');
    await waitNoSheet(b.page);
    await approvalOn(a.page);
  } finally { await close(); }
});

test('an AI agent claims a code: the agent\'s text, its row, and no personal data for it', async () => {
  const a = await device({ hash: '#/me' });
  try {
    const code = await showCode(a.page);
    const agent = await makeClient(web.url);
    const claim = await agent.call('POST', '/v1/links/claim', { code, device_name: 'Claude Code', role: 'agent' });
    assert.equal(claim.status, 200, claim.text);
    const { text, words } = await approvalOn(a.page, 'Claude Code');
    assert.deepEqual(words, claim.body.words.split(' '));
    assert.match(text, /An AI agent can make, change and publish your cartridges\. It can't see your live rooms or add devices\./);
    await press(a.page, 'Approve');
    await waitToast(a.page, 'Claude Code linked.');
    const status = await agent.call('GET', `/v1/links/${claim.body.id}/status`);
    assert.equal(status.body.status, 'approved');

    // The toast comes before the refresh that brings the new device: wait for that refresh.
    await a.page.waitForFunction(() => document.getElementById('view').textContent.includes('cartridges only'),
      null, { timeout: 10_000 });
    assert.match(await viewText(a.page), /Claude Code AI agent · cartridges only/);
    assert.equal((await deviceKeys(a.page)).length, 2);
    // The agent is the person's now, yet the service keeps personal sync data from it.
    await inApp(a.page, (app, m) => m.api('POST', '/v1/store/builtin%3Anotes', { changes: [{ key: 'notes', value: [] }] }));
    const read = await agent.call('GET', '/v1/store/builtin%3Anotes?since=0');
    const write = await agent.call('POST', '/v1/store/builtin%3Anotes', { changes: [{ key: 'notes', value: [] }] });
    const pending = await agent.call('GET', '/v1/links/pending');
    for (const [what, r] of [['read', read], ['write', write], ['pending', pending]]) {
      assert.equal(r.status, 403, `${what}: ${r.text}`);
    }
    // An agent isn't a second device: the shelf still invites to link one.
    await a.page.evaluate(() => { location.hash = '#/shelf'; });
    await a.page.locator('#view .nudge [data-pair]').waitFor();
  } finally { await a.context.close(); }
});

test('waiting claims surface after a refresh: the first first, each offered once in a run', async () => {
  const a = await device();
  try {
    const pendingCalls = [];
    const asking = new Set();
    const asks = (r) => r.url().endsWith('/v1/links/pending');
    a.page.on('request', (r) => { if (asks(r)) { pendingCalls.push(r.url()); asking.add(r); } });
    for (const end of ['requestfinished', 'requestfailed']) a.page.on(end, (r) => { asking.delete(r); });
    // Codes made without their sheet, as if the person had closed it: nothing polls for them.
    const claimWith = async (name) => {
      const link = await inApp(a.page, (app, m) => m.api('POST', '/v1/links'));
      const other = await makeClient(web.url);
      const r = await other.call('POST', '/v1/links/claim', { code: link.code, device_name: name });
      assert.equal(r.status, 200, r.text);
      return other;
    };
    await claimWith('Phone one');
    await claimWith('Phone two');
    await inApp(a.page, (app) => app.refresh());
    await approvalOn(a.page, 'Phone one');
    await a.page.keyboard.press('Escape');
    await waitToast(a.page, 'Denied.');
    // Denying refreshes, and that refresh offers the next one.
    await approvalOn(a.page, 'Phone two');

    // A sheet dropped by a route gets no answer; its claim is still listed but not offered again.
    await a.page.evaluate(() => { location.hash = '#/make'; });
    await waitNoSheet(a.page);
    const before = pendingCalls.length;
    await inApp(a.page, (app) => app.checkPendingLinks());
    assert.ok(pendingCalls.length > before, 'it asked');
    assert.equal(await a.page.evaluate(() => document.getElementById('sheet').hidden), true);

    // A device whose role is "agent" never asks. The service answers `me` as an agent's from
    // here on, so a refresh still running from the route change can't bring the old role back.
    await a.page.route('**/v1/me', async (route) => {
      try {
        const response = await route.fetch();
        await route.fulfill({ response, json: { ...(await response.json()), role: 'agent' } });
      } catch {
        // The page closed while the answer was on its way.
      }
    });
    await inApp(a.page, (app) => app.refresh());
    assert.equal(await inApp(a.page, (app) => app.state.me.role), 'agent');
    const settled = () => waitUntil(() => asking.size === 0, 'every request for waiting claims to end');
    await settled();
    const asked = pendingCalls.length;
    await inApp(a.page, async (app) => { await app.refresh(); await app.checkPendingLinks(); });
    await settled();
    assert.equal(pendingCalls.length, asked);
  } finally { await a.context.close(); }
});

test('removing another device: asked first, then it stops working at once', async () => {
  const { a, b, close } = await twoDevices();
  try {
    const code = await showCode(a.page);
    await inApp(b.page, (app) => { app.claimCode(); });
    await typeCode(b.page, code);
    await approvalOn(a.page);
    await press(a.page, 'Approve');
    await waitToast(b.page, 'Linked. Welcome back.');
    await inApp(a.page, (app) => app.render());

    const remove = a.page.locator('#view [data-remove]');
    await remove.click();
    const text = await waitSheet(a.page, `Remove ${NAME}?`);
    assert.match(text, /It stops working with your Quillbin at once\. Its local cartridges stay on it, but it can't reach your cloud shelf or rooms\./);
    await press(a.page, 'Cancel');
    assert.equal((await deviceKeys(a.page)).length, 2, 'Cancel keeps it');

    await remove.click();
    await waitSheet(a.page, `Remove ${NAME}?`);
    await press(a.page, 'Remove');
    await waitToast(a.page, 'Removed.');
    // The notice comes first; the refresh that brings the shorter list follows it.
    await waitUntil(async () => (await deviceKeys(a.page)).length === 1, 'the list of devices without the removed one');
    await a.page.waitForFunction(() => document.querySelectorAll('#view .list .row').length === 1);

    const after = await inApp(b.page, (app, m) => m.api('GET', '/v1/me').then(() => 'answered', (err) => err.status));
    assert.ok(after === 401 || after === 403, `the removed device is refused (${after})`);
  } finally { await close(); }
});

test('the welcome, the shelf\'s note and the Me tab lead to the linking sheets', async () => {
  const { page, context } = await device({ welcome: true });
  try {
    await waitSheet(page, 'Welcome to Quillbin');
    await press(page, 'Yes, link this device');
    await waitSheet(page, 'Enter a link code');
    await press(page, 'Cancel');
    await waitNoSheet(page);
    for (const [button, heading] of [['Show a code here', 'Link a device'], ['I have a code', 'Enter a link code']]) {
      await page.locator('#view .nudge').getByRole('button', { name: button }).click();
      await waitSheet(page, heading);
      await press(page, heading === 'Link a device' ? 'Close' : 'Cancel');
      await waitNoSheet(page);
    }
  } finally { await context.close(); }
});

test('device names, link texts a scanner may read, and a phone\'s scanner', async () => {
  const { page, context } = await device({
    init: () => {
      window.nextScan = null;
      window.quillbinNative = { barcodeScanner: { scan: async () => {
        if (window.nextScan instanceof Error) throw window.nextScan;
        return { content: window.nextScan };
      } } };
    },
  });
  try {
    const names = await inApp(page, (app) => [
      ['ios', false], ['android', true], ['macos', true], ['windows', false], ['linux', true], ['linux', false], ['web', false], ['beos', true],
    ].map(([p, native]) => app.deviceName(p, native)));
    assert.deepEqual(names, ['iPhone (web)', 'Android', 'Mac', 'Windows PC (web)', 'Linux PC', 'Linux PC (web)', 'Browser (web)', 'Browser']);

    const secret16 = 'Ab3_-Ab3_-Ab3_-X';
    const texts = [
      [`quillbin://link/${secret16}`, secret16],
      [`quillbin://link/${secret16.slice(1)}`, null], // 15 characters
      [` quillbin://link/${secret16}`, null],
      [`quillbin://link/${secret16}/`, null],
      [`quillbin://join/${secret16}`, null],
      [`quillbin://link/${secret16}%`, null],
    ];
    const read = await inApp(page, (app, m, list) => list.map(([t]) => app.linkSecretFrom(t)), texts);
    assert.deepEqual(read, texts.map(([, s]) => s));

    // A QR code that can't be drawn is left out; the typed code still shows.
    await page.evaluate(() => { window.qrcode = () => { throw new Error('too long'); }; });
    const code = await showCode(page);
    assert.match(code, /^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    assert.equal(await page.locator('#sheet .qr').count(), 0);
    await press(page, 'Close');
    await waitNoSheet(page);

    // With a scanner on the bridge the claim sheet offers it; a wrong code says so, a cancel is silent.
    await inApp(page, (app) => { app.claimCode(); });
    await waitSheet(page, 'Enter a link code');
    assert.deepEqual(await page.locator('#sheet .sheet-actions button').allTextContents(), ['Cancel', 'Scan the QR code', 'Continue']);
    await page.evaluate(() => { window.nextScan = 'https://example.invalid/link/abcdefghijklmnopq'; });
    await press(page, 'Scan the QR code');
    await waitToast(page, "That isn't a Quillbin link code.");
    await waitNoSheet(page);
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; window.nextScan = new Error('cancelled'); });
    await inApp(page, (app) => { app.claimCode(); });
    await waitSheet(page, 'Enter a link code');
    await press(page, 'Scan the QR code');
    await waitNoSheet(page);
    assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '');
  } finally { await context.close(); }
});
