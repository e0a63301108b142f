// A data folder that served before never starts empty, and a damaged database stops the start
// with a plain sentence; --start-over begins anew with the old files kept beside. The operator's
// commands check the folder the same way and never make a database of their own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeZip } from '../lib/packages.mjs';
import { SERVER_BIN } from '../lib/paths.mjs';
import { tempDir } from '../lib/tmp.mjs';

// A folder with a few hundred pages of data, the service stopped cleanly.
async function usedFolder(t) {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const srv = await startServer({ web: false, data: tmp.dir });
  const ana = await makeClient(srv.url);
  for (let i = 0; i < 6; i++) {
    const cart = (await ana.call('POST', '/v1/cartridges', { name: `Cart ${i}` })).body;
    assert.equal((await ana.call('POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip(`m${i}`.repeat(20000)))).status, 201);
  }
  await srv.stop();
  return { dir: tmp.dir, db: path.join(tmp.dir, 'quillbin.sqlite3'), ana };
}

// Starts the service expecting it to refuse; answers its exit code and stderr.
function refusedStart(dir, args = []) {
  const r = spawnSync(SERVER_BIN, ['--listen', '127.0.0.1:0', '--data', dir, ...args], { timeout: 30000, encoding: 'utf8' });
  assert.equal(r.signal, null, 'the service kept running instead of refusing to start');
  return { code: r.status, stderr: r.stderr };
}

function overwrite(file, offset, length) {
  const fd = fs.openSync(file, 'r+');
  fs.writeSync(fd, Buffer.alloc(length, 0xa5), 0, length, offset);
  fs.closeSync(fd);
}

const damages = [
  ['emptied to 0 bytes', ({ db }) => fs.truncateSync(db, 0), /missing or empty.*nonces\.journal/],
  ['deleted, the nonce journal left', ({ db }) => fs.rmSync(db), /missing or empty/],
  ['pages damaged mid-file', ({ db }) => overwrite(db, Math.floor(fs.statSync(db).size / 8192) * 4096, 3 * 4096), /damaged/],
  ['its first page damaged', ({ db }) => overwrite(db, 0, 4096), /isn't a readable database|damaged|can't be opened/],
];

for (const [what, damage, message] of damages) {
  test(`a database ${what} stops the start and says what to do`, async (t) => {
    const folder = await usedFolder(t);
    damage(folder);
    const refused = refusedStart(folder.dir);
    assert.equal(refused.code, 1, refused.stderr);
    assert.match(refused.stderr, message);
    assert.match(refused.stderr, /--start-over/);
  });
}

test('--start-over begins anew and keeps the old files beside', async (t) => {
  const folder = await usedFolder(t);
  overwrite(folder.db, 0, 4096);
  const srv = await startServer({ web: false, data: folder.dir, args: ['--start-over'] });
  t.after(() => srv.stop());
  assert.equal((await fetch(srv.url + '/healthz')).status, 200);
  const kept = fs.readdirSync(folder.dir).filter((f) => /^quillbin\.sqlite3\.replaced-\d+$/.test(f));
  assert.equal(kept.length, 1, fs.readdirSync(folder.dir).join(' '));
  const ana = await makeClient(srv.url, { identity: folder.ana.identity });
  assert.equal((await ana.call('GET', '/v1/cartridges')).body.cartridges.length, 0);
});

// Each connection is an open file: a limit below what --max-connections needs is told at start
// (with the numbers to fix it), and the service still serves.
test('the start warns when the open-file limit is below what --max-connections needs', async (t) => {
  const cases = [
    { openFiles: 300, args: ['--max-connections', '1000'], warns: /--max-connections 1000 needs 1064 open files, but this process may open only 300 .*past about 236/ },
    { openFiles: 2000, args: ['--max-connections', '1000'], warns: null },
  ];
  for (const { openFiles, args, warns } of cases) {
    const srv = await startServer({ web: false, args, openFiles });
    t.after(() => srv.stop());
    assert.equal((await fetch(srv.url + '/healthz')).status, 200);
    const warning = srv.log.join('').split('\n').find((l) => l.includes('open files'));
    if (warns) assert.match(warning ?? '', warns);
    else assert.equal(warning, undefined, `no warning with ${openFiles} files`);
  }
});

/** Every file under `dir` with its size, to see that a command changed nothing. */
const listing = (dir) => (fs.existsSync(dir)
  ? fs.readdirSync(dir, { recursive: true }).sort().map((f) => `${f} ${fs.statSync(path.join(dir, f)).size}`)
  : null);

test('admin commands on a folder without its data refuse in one line and make nothing', async (t) => {
  const folder = await usedFolder(t);
  fs.rmSync(folder.db);
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const empty = path.join(tmp.dir, 'empty');
  fs.mkdirSync(empty);
  const zero = path.join(tmp.dir, 'zero');
  fs.mkdirSync(zero);
  fs.writeFileSync(path.join(zero, 'quillbin.sqlite3'), '');
  const damaged = await usedFolder(t);
  overwrite(damaged.db, Math.floor(fs.statSync(damaged.db).size / 8192) * 4096, 3 * 4096);

  const folders = [
    ['missing', path.join(tmp.dir, 'nowhere'), /there's no data folder/],
    ['empty', empty, /holds no data: quillbin\.sqlite3 is missing or empty/],
    ['with an empty database', zero, /holds no data: quillbin\.sqlite3 is missing or empty/],
    ['that served, its database gone', folder.dir, /holds no data: quillbin\.sqlite3 is missing or empty/],
    ['with a damaged database', damaged.dir, /quillbin\.sqlite3 is damaged/],
  ];
  const commands = [['reports'], ['take-down', 'c_x', '--reason', 'Why.'], ['restore', 'c_x'],
    ['migrate-to', 'postgres://127.0.0.1:1/none']];
  for (const [what, dir, message] of folders) {
    const before = listing(dir);
    for (const command of commands) {
      const r = spawnSync(SERVER_BIN, ['admin', ...command, '--data', dir], { timeout: 30000, encoding: 'utf8' });
      const name = `${command[0]} on a folder ${what}`;
      assert.equal(r.status, 1, `${name}: ${r.stderr}`);
      assert.match(r.stderr, message, name);
      assert.equal(r.stderr.trim().split('\n').length, 1, `${name}: ${r.stderr}`);
      assert.deepEqual(listing(dir), before, `${name} changed the folder`);
    }
  }
  // The service still refuses the folder that served: no command made it a fresh one.
  assert.match(refusedStart(folder.dir).stderr, /missing or empty/);
});
