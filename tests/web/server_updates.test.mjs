// The desktop program's release feed: an operator publishes files signed elsewhere with
// `quillbin-server admin release add`; the feed offers only a higher version, with a signature
// that minisign itself accepts over the file the feed serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { SERVER_BIN } from '../lib/paths.mjs';
import { makeKeyPair, sign, verifies } from '../lib/minisign.mjs';
import { startServer } from '../lib/server.mjs';
import { tempDir } from '../lib/tmp.mjs';

function admin(data, ...args) {
  const r = spawnSync(SERVER_BIN, ['admin', ...args, '--data', data], { encoding: 'utf8', timeout: 10000 });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

/** A signed program file in `dir`. */
function signedFile(dir, keys, name, bytes) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  sign(keys.key, file);
  return file;
}

test('published releases: the highest above the asking version, both kinds, served and verifiable', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const keys = makeKeyPair(tmp.dir);
  const srv = await startServer({ web: false });
  t.after(() => srv.stop());

  const image = signedFile(tmp.dir, keys, 'Quillbin-0.2.0-x86_64.AppImage', '\x7fELF new program');
  const deb = signedFile(tmp.dir, keys, 'quillbin_0.2.0_amd64.deb', '!<arch>\ndebian-binary new package');
  const older = signedFile(tmp.dir, keys, 'Quillbin-0.1.5-x86_64.AppImage', '\x7fELF older program');
  const beta = signedFile(tmp.dir, keys, 'Quillbin-0.3.0-beta.1-x86_64.AppImage', '\x7fELF beta program');
  for (const [file, version, notes] of [[older, '0.1.5', 'Older.'], [image, '0.2.0', 'First notes.'], [deb, '0.2.0', '<b>Faster</b> start.']]) {
    const r = admin(srv.data, 'release', 'add', file, '--version', version, '--notes', notes);
    assert.equal(r.code, 0, r.err);
    assert.match(r.out, new RegExp(`published ${version} for linux/x86_64`));
  }

  const feed = (version, target = 'linux/x86_64') => fetch(`${srv.url}/updates/${target}/${version}`);
  const res = await feed('0.1.0');
  assert.equal(res.status, 200);
  const answer = await res.json();
  assert.deepEqual(Object.keys(answer.platforms).sort(), ['linux-x86_64-appimage', 'linux-x86_64-deb']);
  assert.equal(answer.version, '0.2.0');
  assert.equal(answer.notes, '<b>Faster</b> start.', 'the last word on the notes of a version');
  assert.ok(!Number.isNaN(Date.parse(answer.pub_date)));
  for (const [kind, source] of [['appimage', image], ['deb', deb]]) {
    const entry = answer.platforms[`linux-x86_64-${kind}`];
    const signature = Buffer.from(entry.signature, 'base64').toString('utf8');
    assert.equal(signature, fs.readFileSync(`${source}.minisig`, 'utf8'));
    const file = await fetch(new URL(entry.url, `${srv.url}/updates/linux/x86_64/0.1.0`));
    assert.equal(file.status, 200, entry.url);
    const bytes = Buffer.from(await file.arrayBuffer());
    assert.deepEqual(bytes, fs.readFileSync(source));
    assert.ok(verifies(keys.pub, bytes, signature, tmp.dir), `${kind}: minisign accepts what the feed serves`);
  }

  // Nothing higher than the asking version: 204, whatever else is published.
  for (const version of ['0.2.0', '0.2.1', '1.0.0-rc.1']) assert.equal((await feed(version)).status, 204, version);
  assert.equal((await feed('0.1.0', 'linux/aarch64')).status, 204);
  // A pre-release above everything is offered, and only above its own version.
  assert.equal(admin(srv.data, 'release', 'add', beta, '--version', '0.3.0-beta.1', '--notes', '').code, 0);
  assert.equal((await (await feed('0.2.0')).json()).version, '0.3.0-beta.1');
  assert.equal((await feed('0.3.0-beta.1')).status, 204);

  const refusals = [
    [`${srv.url}/updates/linux/x86_64/latest`, 400, 'bad_version'],
    [`${srv.url}/updates/linux/x86_64/${'9'.repeat(70)}.0.0`, 400, 'bad_version'],
    [`${srv.url}/updates/..%2F..%2Fetc/x86_64/0.1.0`, 404, 'not_found'],
    [`${srv.url}/releases/linux/x86_64/0.2.0/release.json`, 404, 'not_found'],
    [`${srv.url}/releases/linux/x86_64/0.2.0/..%2F0.1.5%2FQuillbin-0.1.5-x86_64.AppImage`, 404, 'not_found'],
    [`${srv.url}/releases/linux/x86_64/0.9.0/Quillbin-0.2.0-x86_64.AppImage`, 404, 'not_found'],
  ];
  for (const [url, status, error] of refusals) {
    const r = await fetch(url);
    assert.equal(r.status, status, url);
    assert.equal((await r.json()).error, error, url);
  }
});

test('a release file over --max-release-bytes stays unserved', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const keys = makeKeyPair(tmp.dir);
  const srv = await startServer({ web: false, args: ['--max-release-bytes', '1024'] });
  t.after(() => srv.stop());
  const big = signedFile(tmp.dir, keys, 'Quillbin-0.2.0-x86_64.AppImage', Buffer.alloc(1025, 1));
  assert.equal(admin(srv.data, 'release', 'add', big, '--version', '0.2.0').code, 0);
  const entry = (await (await fetch(`${srv.url}/updates/linux/x86_64/0.1.0`)).json()).platforms['linux-x86_64-appimage'];
  const file = await fetch(new URL(entry.url, srv.url));
  assert.equal(file.status, 404);
  assert.match((await file.json()).message, /--max-release-bytes/);
});

test('release add refuses what it can\'t publish, with one line, and publishes nothing', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const keys = makeKeyPair(tmp.dir);
  const data = path.join(tmp.dir, 'data');
  const good = signedFile(tmp.dir, keys, 'Quillbin.AppImage', '\x7fELF program');
  const unsigned = path.join(tmp.dir, 'unsigned.deb');
  fs.writeFileSync(unsigned, 'package');
  const badsig = path.join(tmp.dir, 'badsig.deb');
  fs.writeFileSync(badsig, 'package');
  fs.writeFileSync(`${badsig}.minisig`, 'untrusted comment: x\nnot base64\ntrusted comment: y\nzz\n');
  const other = path.join(tmp.dir, 'notes.txt');
  fs.writeFileSync(other, 'x');

  const cases = [
    [['release', 'add', good, '--version', '0.2'], 1, /"0\.2" is not a semantic version/],
    [['release', 'add', good, '--version', 'v0.2.0'], 1, /not a semantic version/],
    [['release', 'add', good, '--version', '0.2.0', '--notes', 'x'.repeat(4001)], 1, /notes are longer than 4000 bytes/],
    [['release', 'add', unsigned, '--version', '0.2.0'], 1, /no signature .*unsigned\.deb\.minisig: sign the file with minisign first/],
    [['release', 'add', badsig, '--version', '0.2.0'], 1, /badsig\.deb\.minisig is not a minisign signature/],
    [['release', 'add', other, '--version', '0.2.0'], 1, /neither an \.AppImage nor a \.deb/],
    [['release', 'add', path.join(tmp.dir, 'gone.deb'), '--version', '0.2.0'], 1, /is not a file/],
    [['release', 'add', good, '--version', '0.2.0', '--target', '../x'], 1, /plain names/],
    [['release', 'add', good], 2, /release add needs --version/],
    [['release', 'add', good, '--version'], 2, /--version needs a value/],
    [['release', 'add', good, '--bogus', '1'], 2, /unknown option --bogus/],
    [['release', 'remove', good], 2, /unknown admin command "release remove"/],
    [[], 2, /release add FILE --version V --notes TEXT/],
  ];
  for (const [args, code, line] of cases) {
    const r = admin(data, ...args);
    assert.equal(r.code, code, `${args.join(' ')}: ${r.err}`);
    assert.match(r.err, line, args.join(' '));
  }
  assert.deepEqual(fs.existsSync(path.join(data, 'releases')) ? fs.readdirSync(path.join(data, 'releases'), { recursive: true }) : [], []);
});
