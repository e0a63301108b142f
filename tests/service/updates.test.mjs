// The desktop program's release feed: an operator publishes files signed elsewhere with
// `quillbin-server admin release add`, which checks each signature with the operator's public
// key; the feed offers only a higher version, the one the signature names, with a signature
// that minisign itself accepts over the file the feed serves, served a piece at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { SERVER_BIN } from '../lib/paths.mjs';
import { makeKeyPair, sign, verifies } from '../lib/minisign.mjs';
import { startServer } from '../lib/server.mjs';
import { tempDir } from '../lib/tmp.mjs';
import { assertStalledReadersHold } from '../lib/stalled_readers.mjs';

function admin(data, ...args) {
  const r = spawnSync(SERVER_BIN, ['admin', ...args, '--data', data], { encoding: 'utf8', timeout: 10000 });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

/** A program file in `dir`, signed as release `version` (the trusted comment names it). */
function signedFile(dir, keys, name, bytes, version) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  sign(keys.key, file, `quillbin ${version}`);
  return file;
}

/** `admin release add FILE … --public-key` with the test's key. */
const add = (data, keys, file, ...more) => admin(data, 'release', 'add', file, '--public-key', keys.pub, ...more);

test('published releases: the highest above the asking version, both kinds, served and verifiable', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const keys = makeKeyPair(tmp.dir);
  const srv = await startServer({ web: false });
  t.after(() => srv.stop());

  const image = signedFile(tmp.dir, keys, 'Quillbin-0.2.0-x86_64.AppImage', '\x7fELF new program', '0.2.0');
  const deb = signedFile(tmp.dir, keys, 'quillbin_0.2.0_amd64.deb', '!<arch>\ndebian-binary new package', '0.2.0');
  const older = signedFile(tmp.dir, keys, 'Quillbin-0.1.5-x86_64.AppImage', '\x7fELF older program', '0.1.5');
  const beta = signedFile(tmp.dir, keys, 'Quillbin-0.3.0-beta.1-x86_64.AppImage', '\x7fELF beta program', '0.3.0-beta.1');
  // --version may be left out: the signed version is the one published.
  for (const [file, version, notes] of [[older, '0.1.5', 'Older.'], [image, '0.2.0', 'First notes.'], [deb, '', '<b>Faster</b> start.']]) {
    const r = add(srv.data, keys, file, ...(version ? ['--version', version] : []), '--notes', notes);
    assert.equal(r.code, 0, r.err);
    assert.match(r.out, new RegExp(`published ${version || '0.2.0'} for linux/x86_64`));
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
  assert.equal(add(srv.data, keys, beta, '--version', '0.3.0-beta.1', '--notes', '').code, 0);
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
  const big = signedFile(tmp.dir, keys, 'Quillbin-0.2.0-x86_64.AppImage', Buffer.alloc(1025, 1), '0.2.0');
  assert.equal(add(srv.data, keys, big).code, 0);
  const entry = (await (await fetch(`${srv.url}/updates/linux/x86_64/0.1.0`)).json()).platforms['linux-x86_64-appimage'];
  const file = await fetch(new URL(entry.url, srv.url));
  assert.equal(file.status, 404);
  assert.match((await file.json()).message, /--max-release-bytes/);
});

test('release add refuses what it can\'t publish, with one line, and publishes nothing', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const keys = makeKeyPair(tmp.dir);
  const theirs = makeKeyPair(tmp.dir, 'theirs');
  const data = path.join(tmp.dir, 'data');
  fs.mkdirSync(data);
  const good = signedFile(tmp.dir, keys, 'Quillbin.AppImage', '\x7fELF program', '0.2.0');
  // A genuine older release, and files whose bytes or signer aren't what the key vouches for.
  const old = signedFile(tmp.dir, keys, 'Quillbin-0.1.0.AppImage', '\x7fELF old program', '0.1.0');
  const changed = signedFile(tmp.dir, keys, 'changed.deb', 'package', '0.2.0');
  fs.appendFileSync(changed, ' and something else');
  const unversioned = path.join(tmp.dir, 'unversioned.deb');
  fs.writeFileSync(unversioned, 'package');
  sign(keys.key, unversioned, 'timestamp:1765000000\tfile:unversioned.deb');
  const unsigned = path.join(tmp.dir, 'unsigned.deb');
  fs.writeFileSync(unsigned, 'package');
  const badsig = path.join(tmp.dir, 'badsig.deb');
  fs.writeFileSync(badsig, 'package');
  fs.writeFileSync(`${badsig}.minisig`, 'untrusted comment: x\nnot base64\ntrusted comment: y\nzz\n');
  const other = path.join(tmp.dir, 'notes.txt');
  fs.writeFileSync(other, 'x');

  const key = ['--public-key', keys.pub];
  const cases = [
    [[old, ...key, '--version', '0.9.0'], 1, /--version 0\.9\.0 is not the signed version 0\.1\.0/],
    [[good, '--public-key', theirs.pub], 1, /Quillbin\.AppImage\.minisig was made with another key than --public-key/],
    [[changed, ...key, '--version', '0.2.0'], 1, /changed\.deb\.minisig doesn't match the bytes of changed\.deb/],
    [[unversioned, ...key], 1, /unversioned\.deb\.minisig names no version: sign with minisign -t "quillbin VERSION"/],
    [[good, '--version', '0.2.0'], 2, /release add needs --public-key/],
    [[good, '--public-key', path.join(tmp.dir, 'gone.pub')], 1, /can't read the public key/],
    [[good, '--public-key', other], 1, /not a minisign public key/],
    [[good, ...key, '--version', '0.2'], 1, /"0\.2" is not a semantic version/],
    [[good, ...key, '--version', 'v0.2.0'], 1, /not a semantic version/],
    [[good, ...key, '--notes', 'x'.repeat(4001)], 1, /notes are longer than 4000 bytes/],
    [[unsigned, ...key], 1, /no signature .*unsigned\.deb\.minisig: sign the file with minisign first/],
    [[badsig, ...key], 1, /badsig\.deb\.minisig is not a minisign signature/],
    [[other, ...key], 1, /neither an \.AppImage nor a \.deb/],
    [[path.join(tmp.dir, 'gone.deb'), ...key], 1, /is not a file/],
    [[good, ...key, '--target', '../x'], 1, /plain names/],
    [[good, ...key, '--version'], 2, /--version needs a value/],
    [[good, ...key, '--bogus', '1'], 2, /unknown option --bogus/],
  ];
  for (const [args, code, line] of cases) {
    const r = admin(data, 'release', 'add', ...args);
    assert.equal(r.code, code, `${args.join(' ')}: ${r.err}`);
    assert.match(r.err, line, args.join(' '));
  }
  for (const [args, line] of [[['release', 'remove', good], /unknown admin command "release remove"/],
    [[], /release add FILE --public-key KEY\.pub \[--version V\] --notes TEXT/]]) {
    const r = admin(data, ...args);
    assert.equal(r.code, 2, r.err);
    assert.match(r.err, line);
  }
  assert.deepEqual(fs.readdirSync(data), [], 'nothing published');
  // A data folder that isn't there is never made.
  const missing = admin(path.join(tmp.dir, 'nowhere'), 'release', 'add', good, ...key);
  assert.deepEqual([missing.code, missing.err.trim()], [1, `quillbin-server: there's no data folder ${path.join(tmp.dir, 'nowhere')}`]);
  assert.ok(!fs.existsSync(path.join(tmp.dir, 'nowhere')));
});

test('a stored release whose signature doesn\'t name its version is not offered until it is added again', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const keys = makeKeyPair(tmp.dir);
  const srv = await startServer({ web: false });
  t.after(() => srv.stop());
  // As releases were stored before the signed version counted: a version folder, its listing,
  // and a file signed with minisign's own trusted comment.
  const folder = path.join(srv.data, 'releases/linux/x86_64/0.9.0');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'Quillbin.AppImage');
  fs.writeFileSync(file, '\x7fELF a program of some version');
  sign(keys.key, file);
  fs.writeFileSync(path.join(folder, 'release.json'), JSON.stringify({
    version: '0.9.0', notes: 'Stored.', pub_date: '2026-12-01T10:00:00.000Z', files: [{ name: 'Quillbin.AppImage' }],
  }));
  const feed = () => fetch(`${srv.url}/updates/linux/x86_64/0.1.0`);
  assert.equal((await feed()).status, 204);
  assert.equal((await fetch(`${srv.url}/releases/linux/x86_64/0.9.0/Quillbin.AppImage`)).status, 404);
  assert.match(srv.log.join(''), /Quillbin\.AppImage\.minisig doesn't name version 0\.9\.0/);

  // Signed again with its version and added again, it is offered as that version.
  const again = signedFile(tmp.dir, keys, 'Quillbin.AppImage', '\x7fELF a program of some version', '0.9.0');
  assert.equal(add(srv.data, keys, again).code, 0);
  const answer = await (await feed()).json();
  assert.equal(answer.version, '0.9.0');
  assert.equal(answer.notes, '');
  assert.deepEqual(Object.keys(answer.platforms), ['linux-x86_64-appimage']);
});

const MB = 1 << 20;

test('a large release arrives whole; twelve downloads that never read hold a piece each, not the file', async (t) => {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const keys = makeKeyPair(tmp.dir);
  // A budget past what twelve whole copies need, so only reading in pieces keeps the memory down.
  const srv = await startServer({ web: false, args: ['--max-buffered-bytes', String(1024 * MB),
    '--max-connections-per-address', '500'] });
  t.after(() => srv.stop());
  const size = 48 * MB + 4321;  // not a whole number of pieces
  const bytes = randomBytes(size);
  const file = signedFile(tmp.dir, keys, 'Quillbin-0.2.0-x86_64.AppImage', bytes, '0.2.0');
  assert.equal(add(srv.data, keys, file).code, 0);
  const url = '/releases/linux/x86_64/0.2.0/Quillbin-0.2.0-x86_64.AppImage';

  const whole = await fetch(srv.url + url);
  assert.equal(whole.status, 200);
  assert.equal(whole.headers.get('content-length'), String(size));
  const body = Buffer.from(await whole.arrayBuffer());
  const sha256 = (b) => createHash('sha256').update(b).digest('hex');
  assert.equal(sha256(body), sha256(bytes));

  // Whole in memory, the twelve would take 576 MB.
  await assertStalledReadersHold(t, srv, url, 12, 64 * MB);
});
