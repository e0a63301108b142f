// Cloud cartridges through HTTP: make, upload, list, open and serve, use, copy, remove;
// hostile packages refused with nothing stored; one person can't reach another's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeZip, cartridgeFiles, zipOf } from '../lib/packages.mjs';

const CSP = 'sandbox allow-scripts allow-forms allow-modals allow-popups allow-downloads';
let srv, ana, bo;
before(async () => {
  srv = await startServer({ web: false });
  ana = await makeClient(srv.url);
  bo = await makeClient(srv.url, { alg: 'p256' });
});
after(() => srv?.stop());

async function make(client, name = 'Notes') {
  const r = await client.call('POST', '/v1/cartridges', { name });
  assert.equal(r.status, 201, JSON.stringify(r.body));
  return r.body;
}
async function upload(client, id, zip) {
  return client.call('POST', `/v1/cartridges/${id}/versions`, zip);
}
async function openPath(client, id, body) {
  const r = await client.call('POST', `/v1/cartridges/${id}/open`, body);
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}
const get = (path) => fetch(srv.url + path);
const shelf = async (client) => (await client.call('GET', '/v1/cartridges')).body.cartridges;

test('a cartridge from making to serving its files', async () => {
  for (const name of ['', 'x'.repeat(61), 'two\nlines', 42]) {
    const bad = await ana.call('POST', '/v1/cartridges', { name });
    assert.equal(bad.status, 400, JSON.stringify(name));
    assert.equal(bad.body.error, 'bad_name');
  }
  const cart = await make(ana, 'Notes');
  assert.match(cart.id, /^c_[a-z0-9]+$/);
  assert.equal(cart.version, 0);
  assert.equal(cart.icon_url, undefined);
  const early = await ana.call('POST', `/v1/cartridges/${cart.id}/open`);
  assert.equal(early.status, 409);
  assert.equal(early.body.error, 'no_version');

  const zip = cartridgeZip('first');
  const up = await upload(ana, cart.id, zip);
  assert.equal(up.status, 201, JSON.stringify(up.body));
  assert.equal(up.body.version, 1);
  assert.equal(up.body.size_bytes, zip.length);
  assert.equal(up.body.icon_url, `/icons/${cart.id}/1.svg`);

  const rec = (await shelf(ana)).find((c) => c.id === cart.id);
  assert.deepEqual(Object.keys(rec).sort(), ['created_at', 'icon_url', 'id', 'last_used_at', 'leaves_at', 'name', 'shown_version', 'size_bytes', 'version']);
  assert.equal(rec.shown_version, 1);
  assert.equal(Date.parse(rec.leaves_at) - Date.parse(rec.last_used_at), 183 * 24 * 3600 * 1000);

  const opened = await openPath(ana, cart.id);
  assert.match(opened.path, /^\/f\/[^/]+\/index\.html$/);
  assert.ok(Date.parse(opened.expires_at) - Date.now() > 11.9 * 3600 * 1000);
  const page = await get(opened.path);
  assert.equal(page.status, 200);
  assert.equal(page.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal(page.headers.get('content-security-policy'), CSP);
  assert.equal(page.headers.get('x-content-type-options'), 'nosniff');
  assert.match(await page.text(), /first/);
  // The page's relative addresses resolve under the same signed path.
  const base = new URL(opened.path, srv.url);
  const sdk = await fetch(new URL('blank.js', base));
  assert.equal(sdk.status, 200);
  assert.equal(sdk.headers.get('content-type'), 'text/javascript; charset=utf-8');
  assert.equal(sdk.headers.get('content-security-policy'), CSP);
  assert.match(await (await fetch(new URL('demo/', base))).text(), /demo/);
  const missing = await fetch(new URL('nothere.js', base));
  assert.equal(missing.status, 404);
  assert.equal((await missing.json()).error, 'no_such_file');
  // A path can't be forged or bent: any change to the token is refused.
  const token = opened.path.split('/')[2];
  const [cid, version, expiry, mac] = token.split('.');
  for (const forged of [`${cid}.${version}.${Number(expiry) + 3600}.${mac}`, `${cid}.2.${expiry}.${mac}`,
    `${cid}.${version}.${expiry}.${mac.slice(0, -1)}${mac.endsWith('A') ? 'B' : 'A'}`, 'nonsense']) {
    const r = await get(`/f/${forged}/index.html`);
    assert.equal(r.status, 403, forged);
    assert.equal((await r.json()).error, 'bad_path');
  }
  // Icons are served unsigned, as pictures that can't run anything.
  const icon = await get(rec.icon_url);
  assert.equal(icon.status, 200);
  assert.equal(icon.headers.get('content-type'), 'image/svg+xml');
  assert.match(icon.headers.get('content-security-policy'), /sandbox/);
  assert.equal(icon.headers.get('x-content-type-options'), 'nosniff');

  // A second version becomes current; an address of the first still shows the first.
  assert.equal((await upload(ana, cart.id, cartridgeZip('second'))).body.version, 2);
  assert.match(await (await get((await openPath(ana, cart.id)).path)).text(), /second/);
  assert.match(await (await get((await openPath(ana, cart.id, { version: 1 })).path)).text(), /first/);
  assert.match(await (await get(opened.path)).text(), /first/);
  const noSuch = await ana.call('POST', `/v1/cartridges/${cart.id}/open`, { version: 9 });
  assert.equal(noSuch.status, 404);
  assert.equal(noSuch.body.error, 'no_such_version');

  // "used" restarts the clock that ends in leaving the cloud.
  await new Promise((r) => setTimeout(r, 20));
  const used = await ana.call('POST', `/v1/cartridges/${cart.id}/used`);
  assert.equal(used.status, 200);
  assert.ok(Date.parse(used.body.last_used_at) > Date.parse(rec.last_used_at));
  assert.equal(Date.parse(used.body.leaves_at) - Date.parse(used.body.last_used_at), 183 * 24 * 3600 * 1000);

  // Removal takes the record, its files and its icon.
  assert.equal((await ana.call('DELETE', `/v1/cartridges/${cart.id}`)).status, 200);
  assert.equal((await shelf(ana)).some((c) => c.id === cart.id), false);
  assert.equal((await get(opened.path)).status, 404);
  assert.equal((await get(rec.icon_url)).status, 404);
  assert.equal((await ana.call('DELETE', `/v1/cartridges/${cart.id}`)).status, 404);
  // The log shows file requests without their token: it opens the files for hours.
  assert.ok(srv.log.join('').includes('GET /f/{token}/{*file} 200'));
  assert.ok(!srv.log.join('').includes(token));
});

test('sharing: anyone reads the name and takes a copy of their own, which outlives the original', async () => {
  const cart = await make(ana, 'Dice <b>&</b>');
  await upload(ana, cart.id, cartridgeZip('shared'));
  const meta = await bo.call('GET', `/v1/cartridges/${cart.id}/meta`);
  assert.equal(meta.status, 200);
  assert.equal(meta.body.name, 'Dice <b>&</b>');
  assert.equal((await bo.call('GET', '/v1/cartridges/c_doesnotexist/meta')).status, 404);

  const copy = await bo.call('POST', `/v1/cartridges/${cart.id}/copy`);
  assert.equal(copy.status, 201, JSON.stringify(copy.body));
  assert.notEqual(copy.body.id, cart.id);
  assert.equal(copy.body.copied_from, cart.id);
  assert.equal(copy.body.version, 1);
  assert.equal(copy.body.name, 'Dice <b>&</b>');
  await ana.call('POST', '/v1/me', { display_name: 'Ana' });
  const boShelf = await shelf(bo);
  // The shelf names whose cartridge it was, beside the built-in or original of the same name.
  assert.ok(boShelf.some((c) => c.id === copy.body.id && c.copied_from === cart.id && c.copied_from_name === 'Ana'));
  assert.equal(boShelf.some((c) => c.id === cart.id), false);
  assert.equal((await shelf(ana)).some((c) => c.id === copy.body.id), false);

  const empty = await make(ana, 'Unfinished');
  const noCopy = await bo.call('POST', `/v1/cartridges/${empty.id}/copy`);
  assert.equal(noCopy.status, 409);
  assert.equal(noCopy.body.error, 'no_version');

  await ana.call('DELETE', `/v1/cartridges/${cart.id}`);
  assert.equal((await shelf(bo)).find((c) => c.id === copy.body.id).copied_from_name, undefined, 'the original gone: a copy, of nobody named');
  const served = await get((await openPath(bo, copy.body.id)).path);
  assert.match(await served.text(), /shared/);
});

test('one person can\'t reach another\'s cartridges', async () => {
  const cart = await make(ana, 'Private');
  await upload(ana, cart.id, cartridgeZip('mine'));
  const attempts = [
    ['POST', `/v1/cartridges/${cart.id}/open`],
    ['POST', `/v1/cartridges/${cart.id}/used`],
    ['POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip('theirs')],
    ['DELETE', `/v1/cartridges/${cart.id}`],
  ];
  for (const [method, path, body] of attempts) {
    const r = await bo.call(method, path, body);
    assert.equal(r.status, 404, `${method} ${path}`);
    assert.equal(r.body.error, 'not_found');
  }
  const still = (await shelf(ana)).find((c) => c.id === cart.id);
  assert.equal(still.version, 1);
  assert.match(await (await get((await openPath(ana, cart.id)).path)).text(), /mine/);
});

test('hostile packages are refused and nothing is stored', async () => {
  const cart = await make(ana, 'Target');
  await upload(ana, cart.id, cartridgeZip('good'));
  const before = (await shelf(ana)).find((c) => c.id === cart.id);

  const bomb = zipOf({ ...cartridgeFiles(), 'zeros.bin': new Uint8Array(40 * 1024 * 1024) });
  const cases = [
    ['a zip bomb', bomb, 400, 'too_large_unpacked'],
    ['a traversal name', zipOf({ ...cartridgeFiles(), '../../evil.js': new Uint8Array(4) }), 400, 'unsafe_name'],
    ['an absolute name', zipOf({ ...cartridgeFiles(), '/etc/cron.d/x': new Uint8Array(4) }), 400, 'unsafe_name'],
    ['no index.html', zipOf({ 'main.html': new Uint8Array(4) }), 400, 'no_index'],
    ['not a zip at all', new TextEncoder().encode('<html>definitely not a zip</html>'), 400, 'not_a_zip'],
    ['an oversized upload', randomBytes(6 * 1024 * 1024), 413, 'too_large'],
  ];
  for (const [what, zip, status, code] of cases) {
    const r = await upload(ana, cart.id, zip);
    assert.equal(r.status, status, `${what}: ${JSON.stringify(r.body)}`);
    assert.equal(r.body.error, code, what);
    assert.ok(r.body.message, what);
  }
  const wrongType = await ana.call('POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip('x'), 'text/plain');
  assert.equal(wrongType.status, 415);

  const after = (await shelf(ana)).find((c) => c.id === cart.id);
  assert.deepEqual(after, before);
  const base = new URL((await openPath(ana, cart.id)).path, srv.url);
  assert.match(await (await fetch(base)).text(), /good/);
  assert.equal((await fetch(new URL('zeros.bin', base))).status, 404);
});
