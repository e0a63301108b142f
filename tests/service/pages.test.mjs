// Unsigned pages: the share page (with where the program is got), the program's icon, the legal
// texts, and the shell folder at /app/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { launchBrowser } from '../lib/browser.mjs';
import { cartridgeFiles, cartridgeZip, zipOf } from '../lib/packages.mjs';
import { tempDir } from '../lib/tmp.mjs';
import { makeKeyPair, sign } from '../lib/minisign.mjs';
import { ROOT, SERVER_BIN } from '../lib/paths.mjs';

let srv, tmp, web;
before(async () => {
  tmp = tempDir();
  web = path.join(tmp.dir, 'web');
  fs.mkdirSync(path.join(web, 'cartridges/notes'), { recursive: true });
  fs.writeFileSync(path.join(web, 'index.html'), '<!doctype html><p>shell</p>');
  fs.writeFileSync(path.join(web, 'app.js'), 'export {}');
  fs.writeFileSync(path.join(web, 'style.css'), 'body{}');
  fs.writeFileSync(path.join(web, 'cartridges/index.json'), '[]');
  fs.writeFileSync(path.join(web, 'cartridges/notes/index.html'), '<p>notes</p>');
  fs.writeFileSync(path.join(tmp.dir, 'secret.txt'), 'outside');
  fs.symlinkSync(path.join(tmp.dir, 'secret.txt'), path.join(web, 'leak.txt'));
  srv = await startServer({ web: false, args: ['--web', web] });
});
after(async () => { await srv?.stop(); tmp?.cleanup(); });

/** A GET whose path goes out exactly as written (fetch would normalise "..").*/
function rawGet(p) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: srv.port, path: p }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    }).on('error', reject);
  });
}

test('the share page names the cartridge and how to add it', async () => {
  const c = await makeClient(srv.url);
  const cart = (await c.call('POST', '/v1/cartridges', { name: 'Notes <script>alert(1)</script>' })).body;
  assert.equal((await rawGet(`/s/${cart.id}`)).status, 404);  // nothing uploaded yet
  await c.call('POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip());

  const page = await rawGet(`/s/${cart.id}`);
  assert.equal(page.status, 200);
  assert.equal(page.headers['content-type'], 'text/html; charset=utf-8');
  assert.match(page.headers['content-security-policy'], /default-src 'none'/);
  assert.ok(page.body.includes('Notes &lt;script&gt;alert(1)&lt;/script&gt;'));
  assert.ok(!page.body.includes('<script>'));
  assert.ok(page.body.includes(`src="/icons/${cart.id}/1.svg"`));
  assert.ok(page.body.includes(`href="quillbin://add/${cart.id}"`));
  assert.ok(page.body.includes(`href="/app/#/add/${cart.id}"`));

  const invite = await rawGet(`/s/${cart.id}?join=K7MD-Q2XP`);
  assert.ok(invite.body.includes('href="quillbin://join/K7MD-Q2XP"'));
  assert.ok(invite.body.includes('href="/app/#/join/K7MD-Q2XP"'));
  const badInvite = await rawGet(`/s/${cart.id}?join=%22%3E%3Cb%3E`);
  assert.ok(badInvite.body.includes(`quillbin://add/${cart.id}`));

  for (const p of ['/s/c_nosuchthing', '/s/NOT-AN-ID']) {
    const r = await rawGet(p);
    assert.equal(r.status, 404, p);
    assert.match(r.headers['content-type'], /text\/html/);
  }
});

test('the share page links "install Quillbin for Linux" to the operator\'s page, else the newest release, and has the program\'s icon', async (t) => {
  const keys = makeKeyPair(tmp.dir);
  const release = (name, version) => {
    const file = path.join(tmp.dir, name);
    fs.writeFileSync(file, 'program');
    sign(keys.key, file, `quillbin ${version}`);
    return file;
  };
  const published = await startServer({ web: false });
  const operated = await startServer({ web: false, args: ['--install-url', 'https://get.example/quillbin'] });
  t.after(() => Promise.all([published.stop(), operated.stop()]));
  const install = async (server) => {
    const c = await makeClient(server.url);
    const cart = (await c.call('POST', '/v1/cartridges', { name: 'Dice' })).body;
    await c.call('POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip());
    const body = await (await fetch(`${server.url}/s/${cart.id}`)).text();
    return /isn't on this device yet: (.*?), start it once/.exec(body)[1];
  };

  assert.equal(await install(published), 'install Quillbin for Linux', 'nothing published: no link to nowhere');
  for (const [file, version] of [['Quillbin-0.1.0-x86_64.AppImage', '0.1.0'], ['Quillbin-0.2.0-x86_64.AppImage', '0.2.0'], ['quillbin_0.2.0_amd64.deb', '0.2.0']]) {
    const added = spawnSync(SERVER_BIN, ['admin', 'release', 'add', release(file, version), '--public-key', keys.pub, '--data', published.data], { encoding: 'utf8' });
    assert.equal(added.status, 0, added.stderr);
  }
  const links = await install(published);
  assert.deepEqual([...links.matchAll(/href="([^"]+)">([^<]+)/g)].map((m) => [m[1], m[2]]).sort(), [
    ['/releases/linux/x86_64/0.2.0/Quillbin-0.2.0-x86_64.AppImage', 'AppImage'],
    ['/releases/linux/x86_64/0.2.0/quillbin_0.2.0_amd64.deb', 'Debian package'],
  ]);
  for (const [, href] of links.matchAll(/href="([^"]+)"/g)) assert.equal((await fetch(`${published.url}${href}`)).status, 200, href);
  assert.equal(await install(operated), '<a href="https://get.example/quillbin">install Quillbin for Linux</a>');
  const refused = spawnSync(SERVER_BIN, ['--install-url', 'javascript:alert(1)', '--data', tmp.dir], { encoding: 'utf8' });
  assert.deepEqual([refused.status, refused.stderr.trim()],
    [2, 'quillbin-server: option --install-url wants an http:// or https:// address, not "javascript:alert(1)"']);

  const icon = await fetch(`${srv.url}/favicon.ico`);
  assert.equal(icon.status, 200);
  assert.equal(icon.headers.get('content-type'), 'image/x-icon');
  assert.deepEqual(Buffer.from(await icon.arrayBuffer()), fs.readFileSync(path.join(ROOT, 'host/icons/icon.ico')));
});

test('the share page shows the package\'s demo in a frame that can run nothing', async () => {
  const c = await makeClient(srv.url);
  const withDemo = (await c.call('POST', '/v1/cartridges', { name: 'Dice' })).body;
  // A hostile demo: were it to run, it would leave the page or message it.
  const files = cartridgeFiles();
  files['demo/index.html'] = new TextEncoder().encode('<!doctype html><title>demo</title>'
    + '<script>parent.postMessage("ran", "*"); top.location = "about:blank#owned";</script>'
    + '<img src="x" onerror="parent.postMessage(\'ran\', \'*\')"><p>the demo</p>');
  await c.call('POST', `/v1/cartridges/${withDemo.id}/versions`, zipOf(files));
  const page = await rawGet(`/s/${withDemo.id}`);
  const frame = page.body.match(/<iframe class="demo" sandbox="" loading="lazy" title="Dice demo" src="(\/f\/[^"]+\/demo\/index\.html)"><\/iframe>/);
  assert.ok(frame, page.body);
  assert.match(page.headers['content-security-policy'], /default-src 'none'.*; frame-src 'self'$/);
  const demo = await rawGet(frame[1]);
  assert.equal(demo.status, 200);
  assert.match(demo.headers['content-type'], /^text\/html/);
  assert.match(demo.headers['content-security-policy'], /^sandbox /);

  const { browser, close } = await launchBrowser();
  try {
    const tab = await browser.newPage();
    await tab.goto(`${srv.url}/s/${withDemo.id}`);
    await tab.evaluate(() => { window.heard = []; addEventListener('message', (e) => window.heard.push(e.data)); });
    const shown = await tab.waitForFunction(() => {
      const f = document.querySelector('iframe.demo');
      return f && f.contentDocument === null && document.readyState === 'complete' && f;
    });
    assert.ok(shown);
    await tab.frames()[1].waitForSelector('p');
    assert.equal(await tab.frames()[1].textContent('p'), 'the demo');
    // Anything the demo had posted is delivered ahead of this page's own message to itself.
    await tab.evaluate(() => new Promise((resolve) => {
      addEventListener('message', (e) => { if (e.data === 'flush') resolve(); });
      postMessage('flush', '*');
    }));
    await tab.evaluate(() => { window.heard = window.heard.filter((m) => m !== 'flush'); });
    assert.deepEqual(await tab.evaluate(() => [location.pathname, location.hash, window.heard]), [`/s/${withDemo.id}`, '', []]);
  } finally { await close(); }

  const bare = (await c.call('POST', '/v1/cartridges', { name: 'Plain' })).body;
  const plainFiles = cartridgeFiles();
  delete plainFiles['demo/index.html'];
  await c.call('POST', `/v1/cartridges/${bare.id}/versions`, zipOf(plainFiles));
  const plain = await rawGet(`/s/${bare.id}`);
  assert.equal(plain.status, 200);
  assert.ok(!plain.body.includes('<iframe'));
  assert.doesNotMatch(plain.headers['content-security-policy'], /frame-src/);
});

test('the legal pages answer with short texts', async () => {
  for (const p of ['/privacy', '/terms', '/processors', '/dpa', '/imprint']) {
    const r = await rawGet(p);
    assert.equal(r.status, 200, p);
    assert.equal(r.headers['content-type'], 'text/html; charset=utf-8');
    assert.match(r.body, /<h1>/);
  }
  assert.match((await rawGet('/privacy')).body, /public keys/);
});

test('/app/ serves the folder with content types, and nothing outside it', async () => {
  const cases = [
    ['/app/', 200, 'text/html; charset=utf-8', /shell/],
    ['/app/index.html', 200, 'text/html; charset=utf-8', /shell/],
    ['/app/app.js', 200, 'text/javascript; charset=utf-8', /export/],
    ['/app/style.css', 200, 'text/css; charset=utf-8', /body/],
    ['/app/cartridges/index.json', 200, 'application/json', /\[\]/],
    ['/app/cartridges/notes/', 200, 'text/html; charset=utf-8', /notes/],
    ['/app/app.js?v=3', 200, 'text/javascript; charset=utf-8', /export/],
  ];
  for (const [p, status, type, body] of cases) {
    const r = await rawGet(p);
    assert.equal(r.status, status, p);
    assert.equal(r.headers['content-type'], type, p);
    assert.match(r.body, body, p);
  }
  assert.equal((await rawGet('/app')).headers.location, '/app/');
  const folder = await rawGet('/app/cartridges/notes');
  assert.equal(folder.status, 301);
  assert.equal(folder.headers.location, '/app/cartridges/notes/');

  for (const p of ['/app/../secret.txt', '/app/%2e%2e/secret.txt', '/app/..%2fsecret.txt', '/app/cartridges/..%2f..%2fsecret.txt',
    '/app/%2fetc%2fpasswd', '/app/..%5csecret.txt', '/app/leak.txt', '/app/missing.js', '/app/%zz']) {
    const r = await rawGet(p);
    assert.equal(r.status, 404, p);
    assert.doesNotMatch(r.body, /outside/, p);
  }
});
