// The main window and the pages it serves: the real program under Xvfb, driven by WebDriver.
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BUILD, WEB } from '../lib/paths.mjs';
import { desktopWorld, launchQuillbin, runQuillbin } from '../lib/quillbin_desktop.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { shownTooltips, xdotool } from '../lib/x_input.mjs';

// Every page asset: the shell's own files, and each file the built-in catalogue lists.
const SHELL_ASSETS = [
  'index.html', 'style.css', 'app.js', 'api.js', 'sync.js', 'room.js', 'native.js', 'config.js', 'env.js',
  'vendor/fflate.js', 'vendor/qrcode.js', 'mark.svg', 'icon.png', 'cartridges/index.json',
];
const CATALOGUE = JSON.parse(fs.readFileSync(path.join(WEB, 'cartridges/index.json'), 'utf8'));
const ASSETS = [...SHELL_ASSETS, ...CATALOGUE.flatMap((c) => c.files.map((f) => `cartridges/${c.slug}/${f}`))];
const TYPES = { html: 'text/html', css: 'text/css', js: 'text/javascript', json: 'application/json', svg: 'image/svg+xml', png: 'image/png' };

/** The X window named "Quillbin": { id, width, height } from xwininfo. */
function quillbinXWindow() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const windows = [...tree.matchAll(/^\s*(0x[0-9a-f]+) "Quillbin": \("[^"]*" "[^"]*"\)\s+(\d+)x(\d+)/gm)]
    .map((m) => ({ id: m[1], width: Number(m[2]), height: Number(m[3]) }));
  return windows.find((w) => w.width > 100);
}

describe('the main window', () => {
  let world, app;
  before(async () => {
    world = await desktopWorld();
    app = await launchQuillbin(world);
  });
  after(async () => { await app?.close(); await world?.cleanup(); });

  test('opens at 1100 × 760 titled "Quillbin", with its 32 × 32 icon', async () => {
    assert.deepEqual(await app.session.windowRect(), { x: 0, y: 0, width: 1100, height: 760 });
    assert.equal(await app.session.title(), 'Quillbin');
    const win = quillbinXWindow();
    assert.ok(win, 'an X window named "Quillbin"');
    assert.deepEqual([win.width, win.height], [1100, 760]);
    const icon = execFileSync('xprop', ['-id', win.id, '_NET_WM_ICON'], { encoding: 'utf8' });
    assert.match(icon, /Icon \(32 x 32\)/);
  });

  test('never gets smaller than 360 × 520', async () => {
    await app.session.setWindowRect({ width: 200, height: 300 });
    const rect = await app.session.windowRect();
    assert.deepEqual([rect.width, rect.height], [360, 520]);
    assert.deepEqual(await app.session.run(() => [innerWidth, innerHeight]), [360, 520]);
    await app.session.setWindowRect({ width: 1100, height: 760 });
    assert.deepEqual(await app.session.run(() => [innerWidth, innerHeight]), [1100, 760]);
  });

  test('shows the shell page from the asset scheme, as a secure context', async () => {
    assert.equal(await app.session.url(), 'quillbin-app://localhost/index.html');
    const page = await app.session.run(() => ({
      origin: location.origin, secure: isSecureContext, subtle: typeof crypto.subtle?.sign,
      uuid: /^[0-9a-f-]{36}$/.test(crypto.randomUUID()),
    }));
    assert.deepEqual(page, { origin: 'quillbin-app://localhost', secure: true, subtle: 'function', uuid: true });
  });

  test('serves every page asset with its type and exact length', async () => {
    assert.deepEqual(ASSETS.filter((file) => !fs.existsSync(path.join(WEB, file))), [], 'page assets missing from web/');
    const seen = await app.session.run(async (files) => Promise.all(files.map(async (file) => {
      const response = await fetch(file);
      return [file, response.status, response.headers.get('content-type'), (await response.arrayBuffer()).byteLength];
    })), ASSETS);
    assert.deepEqual(seen, ASSETS.map((file) => [file, 200, TYPES[path.extname(file).slice(1)], fs.statSync(path.join(WEB, file)).size]));
  });

  test('lets a sandboxed frame, where cartridges run, fetch and import assets', async () => {
    // vendor/fflate.js is an ES module (filled in from npm by the build).
    const module = 'vendor/fflate.js';
    const seen = await app.session.run((module) => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = `<script type="module">
        const report = (r) => parent.postMessage({ assetReport: r }, '*');
        try {
          const page = await fetch('quillbin-app://localhost/index.html');
          const imported = await import('quillbin-app://localhost/' + ${JSON.stringify(module)});
          report({ origin: String(self.origin), status: page.status, type: page.headers.get('content-type'),
                   zipSync: typeof imported.zipSync });
        } catch (e) { report({ error: String(e) }); }
      <\/script>`;
      addEventListener('message', function onReport(event) {
        if (!event.data?.assetReport) return;
        removeEventListener('message', onReport);
        frame.remove();
        resolve(event.data.assetReport);
      });
      document.body.append(frame);
    }), module);
    assert.deepEqual(seen, { origin: 'null', status: 200, type: 'text/html', zipSync: 'function' });
  });

  test('answers an unknown path with the shell page', async () => {
    const [unknown, shell, folder] = await app.session.run(async () => Promise.all(
      ['no/such/page', 'index.html', 'cartridges/'].map(async (p) => {
        const r = await fetch(p);
        return { type: r.headers.get('content-type'), body: await r.text() };
      })));
    assert.equal(unknown.type, 'text/html');
    assert.equal(unknown.body, shell.body);
    assert.equal(folder.body, shell.body);
    await app.session.navigate('quillbin-app://localhost/no/such/page');
    assert.equal(await app.session.title(), 'Quillbin');
    assert.equal(await app.session.run(() => document.documentElement.outerHTML.length > 0 && isSecureContext), true);
    await app.session.navigate('quillbin-app://localhost/index.html');
  });

  test('a press hides a title\'s tooltip through the move after it; another title shows one again', async () => {
    // Two titled buttons, the first relabelled by its click as a cartridge's Start/Stop is.
    await app.session.run(() => {
      for (const [i, title] of ['First tip', 'Second tip'].entries()) {
        const button = Object.assign(document.createElement('button'), { id: `tip${i}`, title, textContent: 'Start' });
        button.style.cssText = `position:fixed;left:${100 + i * 300}px;top:100px;width:200px;height:60px;z-index:2147483647`;
        button.onclick = () => { button.textContent = 'Stop'; };
        document.body.append(button);
      }
    });
    const win = quillbinXWindow().id;
    const tooltipShown = () => shownTooltips().length > 0;
    try {
      xdotool('mousemove', '--window', win, '190', '125', 'sleep', '0.1', 'mousemove', '--window', win, '200', '130');
      await waitUntil(tooltipShown, 'the first title\'s tooltip', { timeout: 20000, every: 50 });
      // The press, and the small move a hand makes right after it, over the redrawn button:
      // without the press handler the tooltip stays.
      xdotool('click', '1', 'mousemove', '--window', win, '203', '132');
      await waitUntil(() => app.session.run(() => document.getElementById('tip0').textContent === 'Stop'), 'the click');
      await waitUntil(() => !tooltipShown(), 'the tooltip to go with the press', { timeout: 10000, every: 50 });
      xdotool('mousemove', '--window', win, '500', '130');
      await waitUntil(tooltipShown, 'the second title\'s tooltip', { timeout: 20000, every: 100 });
    } finally {
      xdotool('mousemove', '--window', win, '1000', '700');
      await app.session.run(() => { for (const i of [0, 1]) document.getElementById(`tip${i}`).remove(); });
    }
  });

  test('keeps the page\'s data in a folder private to the user', () => {
    const data = path.join(world.env.XDG_DATA_HOME, 'quillbin');
    assert.equal(fs.statSync(data).mode & 0o777, 0o700);
    assert.equal(fs.statSync(path.join(world.env.XDG_CACHE_HOME, 'quillbin')).mode & 0o777, 0o700);
  });
});

test('without a usable data folder it says why and fails', async () => {
  const world = await desktopWorld();
  try {
    const blocker = path.join(world.dir, 'not-a-folder');
    fs.writeFileSync(blocker, '');
    const run = await runQuillbin(world, [], { ...world.env, XDG_DATA_HOME: blocker });
    assert.notEqual(run.code, 0);
    assert.match(run.stderr, /^error while running Quillbin: cannot create .*not-a-folder\/quillbin: Not a directory$/m);
  } finally { await world.cleanup(); }
});

test('without a display it says why and fails', async () => {
  const world = await desktopWorld();
  try {
    const { DISPLAY, ...env } = world.env;
    const run = await runQuillbin(world, [], { ...env, WAYLAND_DISPLAY: '' });
    assert.notEqual(run.code, 0);
    assert.match(run.stderr, /^error while running Quillbin: \S/m);
    assert.equal(fs.existsSync(path.join(env.XDG_DATA_HOME, 'quillbin')), false);
  } finally { await world.cleanup(); }
});
