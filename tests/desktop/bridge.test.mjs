// The native bridge: what the shell page reaches, and what frames and other pages can't.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { desktopWorld, launchQuillbin } from '../lib/quillbin_desktop.mjs';
import { serveDir } from '../lib/static.mjs';

describe('the native bridge', () => {
  let world, app;
  before(async () => {
    world = await desktopWorld();
    app = await launchQuillbin(world);
  });
  after(async () => { await app?.close(); await world?.cleanup(); });

  test('is defined in the top frame with the desktop\'s services only', async () => {
    const seen = await app.session.run(async () => {
      const n = window.quillbinNative;
      const refusal = await n.window.getCurrentWindow().setBackgroundColor('#123456').then(() => 'set', (e) => e.message);
      return {
        services: Object.keys(n).sort(),
        granted: await n.notification.isPermissionGranted(),
        requested: await n.notification.requestPermission(),
        refusal,
      };
    });
    assert.deepEqual(seen.services, ['files', 'links', 'notification', 'opener', 'process', 'updater', 'window']);
    assert.equal(seen.granted, true);
    assert.equal(seen.requested, 'granted');
    assert.equal(seen.refusal, 'window.set_background_color not allowed');
  });

  test('shows a notification through org.freedesktop.Notifications', async () => {
    const answer = await app.session.run(() =>
      window.quillbinNative.notification.sendNotification({ title: 'Timer', body: 'Tea is ready' }));
    assert.equal(answer, true);
    const call = await world.desktop.waitFor((c) => c.call === 'Notify' && c.summary === 'Timer');
    assert.equal(call.body, 'Tea is ready');
    assert.equal(call.app_name, 'Quillbin');
  });

  test('opens only URLs under the allowed patterns, through the portal', async () => {
    const refused = ['https://evil.example/x', 'http://localhost:8790@evil.example/', 'http://localhost:87901/'];
    const answers = await app.session.run((urls) => Promise.all(urls.map((u) =>
      window.quillbinNative.opener.openUrl(u).then(() => 'opened', (e) => e.message))), refused);
    assert.deepEqual(answers, refused.map((u) => `Not allowed to open url ${u}`));

    assert.equal(await app.session.run(() => window.quillbinNative.opener.openUrl('http://localhost:8790/share/c_1')), null);
    await world.desktop.waitFor((c) => c.call === 'OpenURI' && c.uri === 'http://localhost:8790/share/c_1');
    assert.deepEqual(world.desktop.calls.filter((c) => c.call === 'OpenURI').map((c) => c.uri),
      ['http://localhost:8790/share/c_1']);
  });

  test('is out of reach of a sandboxed frame posting to the message handlers itself', async () => {
    const report = await app.session.run(() => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = `<script>
        const seen = { bridge: typeof window.quillbinNative, webkit: typeof window.webkit,
                       handler: typeof window.webkit?.messageHandlers?.quillbin };
        try {
          window.webkit.messageHandlers.quillbin.postMessage({ secret: '', method: 'notification.send',
            params: { title: 'from the frame', body: '' } });
          seen.posted = 'posted';
        } catch (e) { seen.posted = e.name; }
        try { seen.parentBridge = typeof parent.quillbinNative; } catch (e) { seen.parentBridge = e.name; }
        try {
          parent.dispatchEvent(new CustomEvent('quillbin-native:call', { detail: '{"id":1,"method":"notification.send","params":{"title":"from the frame"}}' }));
          seen.parentEvent = 'dispatched';
        } catch (e) { seen.parentEvent = e.name; }
        parent.postMessage({ frameReport: seen }, '*');
      <\/script>`;
      addEventListener('message', function onReport(event) {
        if (!event.data?.frameReport) return;
        removeEventListener('message', onReport);
        frame.remove();
        resolve(event.data.frameReport);
      });
      document.body.append(frame);
    }));
    assert.equal(report.bridge, 'undefined');
    assert.equal(report.handler, 'undefined');
    assert.notEqual(report.posted, 'posted');
    assert.equal(report.parentBridge, 'SecurityError');
    assert.equal(report.parentEvent, 'SecurityError');

    // A notification from the top frame comes through; none came from the frame before it.
    await app.session.run(() => window.quillbinNative.notification.sendNotification({ title: 'after the frame', body: '' }));
    await world.desktop.waitFor((c) => c.call === 'Notify' && c.summary === 'after the frame');
    assert.equal(world.desktop.calls.some((c) => c.summary === 'from the frame'), false);
  });

  test('is absent from frames, even of the asset scheme', async () => {
    const seen = await app.session.run(() => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.src = 'quillbin-app://localhost/index.html';
      frame.onload = () => {
        const w = frame.contentWindow;
        resolve({ bridge: typeof w.quillbinNative, handler: typeof w.webkit?.messageHandlers?.quillbin });
        frame.remove();
      };
      document.body.append(frame);
    }));
    assert.deepEqual(seen, { bridge: 'undefined', handler: 'undefined' });
  });

  test('is absent from pages of another origin', async () => {
    const dir = fs.mkdtempSync(path.join(world.dir, 'site-'));
    fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><title>Elsewhere</title><p>elsewhere</p>');
    const site = await serveDir(dir);
    try {
      await app.session.navigate(`${site.url}/index.html`);
      const seen = await app.session.run(() => ({
        bridge: typeof window.quillbinNative, handler: typeof window.webkit?.messageHandlers?.quillbin,
      }));
      assert.deepEqual(seen, { bridge: 'undefined', handler: 'undefined' });
    } finally {
      await app.session.navigate('quillbin-app://localhost/index.html');
      await site.close();
    }
    assert.equal(await app.session.run(() => typeof window.quillbinNative), 'object');
  });

  // Last: it takes the notification service off the bus.
  test('reports a notification that no service took as not shown, and the Me tab\'s Test says so', async () => {
    await world.desktop.stop();
    assert.equal(await app.session.run(() => window.quillbinNative.notification.sendNotification({ title: 'Nobody', body: '' })), false);
    await app.session.run(() => { location.hash = '#/me'; });
    await app.session.waitFor(() => !!document.querySelector('[data-test-notify]'));
    await app.session.run(() => { document.querySelector('[data-test-notify]').click(); });
    const toast = await app.session.waitFor(() => document.getElementById('toast').textContent);
    assert.equal(toast, 'Notifications are off for Quillbin.');
  });
});
